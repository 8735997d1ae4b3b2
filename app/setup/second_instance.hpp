#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarrow {

class ShellApp;
struct Handover;

inline constexpr std::string_view kLinkPrefix = "greywick-tarrow:";

// The first "greywick-tarrow:" link among the arguments after the program
// path, the prefix's letters compared without case; nullopt when none.
[[nodiscard]] std::optional<std::string> find_link(std::span<const std::string> arguments);

// What the running copy does with a second copy's hand-over: a link goes to
// the sign-in, and the window comes forward unless the run is headless.
void on_second_instance(ShellApp& app, Handover handover);

}  // namespace tarrow
