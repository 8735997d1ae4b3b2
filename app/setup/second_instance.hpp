#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/handover.hpp"

namespace tarrow {

class AppHandle;
class Window;

inline constexpr std::string_view kLinkPrefix = "greywick-tarrow:";

// The first "greywick-tarrow:" link among the arguments after the program
// path, the prefix's letters compared without case; nullopt when none.
[[nodiscard]] std::optional<std::string> find_link(std::span<const std::string> arguments);

// The shell's window of that label, or null.
using WindowLookup = std::function<Window*(std::string_view label)>;

// What the running copy does with a second copy's hand-over: a link goes to
// the sign-in, and the window comes forward unless the run is headless,
// with the second copy's activation token.
void on_second_instance(AppHandle& app, const WindowLookup& find_window, Handover handover);

}  // namespace tarrow
