#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// Writes JSON in the exact forms the launcher sends and stores: compact for
// page views, two-space indented for files. Keys are written in call order.
class JsonWriter {
 public:
  enum class Style { compact, pretty };

  explicit JsonWriter(Style style = Style::compact);

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& optional_string(const std::optional<std::string>& text);
  JsonWriter& null();
  JsonWriter& boolean(bool value);
  JsonWriter& unsigned_integer(std::uint64_t value);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& number(double value);
  // The progress rule: the number when present and finite, else null.
  JsonWriter& progress(std::optional<double> value);
  // An already written JSON value, inserted as it is.
  JsonWriter& raw(std::string_view json);

  [[nodiscard]] const std::string& text() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline();

  Style style_;
  std::string out_;
  int depth_ = 0;
  bool first_in_container_ = true;
  bool after_key_ = false;
};

void append_json_string(std::string& out, std::string_view text);

// The shortest text that reads back as the same double, with a fractional
// part for ordinary values (1.0, 0.25) and exponent notation for extreme ones.
[[nodiscard]] std::string format_json_double(double value);

}  // namespace tarrow
