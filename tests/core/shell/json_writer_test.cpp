#include "core/shell/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/shell/byte_size.hpp"
#include "core/shell/view_snapshot.hpp"

namespace tarrow {
namespace {

TEST(JsonWriter, compact_object_keeps_key_order_and_writes_absent_texts_as_null) {
  JsonWriter json;
  json.begin_object()
      .key("z")
      .string("last first")
      .key("a")
      .optional_string(std::nullopt)
      .key("n")
      .unsigned_integer(18446744073709551615ull)
      .key("b")
      .boolean(false)
      .key("list")
      .begin_array()
      .string("x")
      .unsigned_integer(2)
      .end_array()
      .key("empty")
      .begin_object()
      .end_object()
      .end_object();
  EXPECT_EQ(json.text(), R"({"z":"last first","a":null,"n":18446744073709551615,"b":false,"list":["x",2],"empty":{}})");
}

TEST(JsonWriter, strings_escape_quotes_backslashes_and_control_characters) {
  std::string out;
  append_json_string(out, "q\"b\\ \b\t\n\f\r \x01\x1f\x7f é");
  EXPECT_EQ(out, "\"q\\\"b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f \xC3\xA9\"");
}

TEST(JsonWriter, doubles_are_shortest_round_trip_with_a_fraction) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {1.0, "1.0"},
      {0.25, "0.25"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e-7, "1e-7"},
      {0.3333333333333333, "0.3333333333333333"},
      {2.5e20, "2.5e20"},
      {-0.75, "-0.75"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_json_double(c.value), c.text);
  }
}

TEST(JsonWriter, progress_is_always_written_and_null_unless_finite) {
  struct Case {
    std::optional<double> progress;
    std::string json;
  };
  const Case cases[] = {
      {std::nullopt, R"({"progress":null})"},
      {std::numeric_limits<double>::quiet_NaN(), R"({"progress":null})"},
      {std::numeric_limits<double>::infinity(), R"({"progress":null})"},
      {0.5, R"({"progress":0.5})"},
      {1.0, R"({"progress":1.0})"},
  };
  for (const Case& c : cases) {
    JsonWriter json;
    json.begin_object().key("progress").progress(c.progress).end_object();
    EXPECT_EQ(json.text(), c.json);
  }
}

TEST(JsonWriter, snapshot_envelope_puts_revision_before_view) {
  const std::string text =
      write_view_snapshot(7, [](JsonWriter& json) { json.begin_object().key("screen").string("busy").end_object(); });
  EXPECT_EQ(text, R"({"revision":7,"view":{"screen":"busy"}})");
}

TEST(JsonWriter, pretty_form_indents_by_two_spaces) {
  JsonWriter json(JsonWriter::Style::pretty);
  json.begin_object()
      .key("a")
      .unsigned_integer(1)
      .key("b")
      .begin_object()
      .key("c")
      .string("d")
      .end_object()
      .key("e")
      .begin_array()
      .unsigned_integer(1)
      .unsigned_integer(2)
      .end_array()
      .key("f")
      .begin_object()
      .end_object()
      .end_object();
  EXPECT_EQ(json.text(),
            "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": \"d\"\n  },\n  \"e\": [\n    1,\n    2\n  ],\n  \"f\": {}\n}");
}

TEST(ByteSize, rounding_table) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1'000, "1 KB"},
      {1'499, "1 KB"},
      {1'500, "2 KB"},
      {2'500, "2 KB"},
      {999'499, "999 KB"},
      {999'500, "1.0 MB"},
      {1'250'000, "1.2 MB"},
      {1'750'000, "1.8 MB"},
      {9'949'999, "9.9 MB"},
      {9'950'000, "10 MB"},
      {999'499'999, "999 MB"},
      {999'500'000, "1.00 GB"},
      {1'234'567'890, "1.23 GB"},
      {2'000'000'000'000, "2000.00 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_byte_size(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace tarrow
