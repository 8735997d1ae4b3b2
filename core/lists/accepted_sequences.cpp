#include "core/lists/accepted_sequences.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/shell/files.hpp"
#include "core/shell/json_document.hpp"
#include "core/shell/json_writer.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kCouldntRead = "lists: the accepted sequences couldn't be read, so they start again";
constexpr std::string_view kUnreadable = "lists: the accepted sequences were unreadable, so they start again";

std::optional<std::map<std::string, std::uint64_t>> parse_sequences(std::string_view text) {
  auto document = parse_json_document(text);
  if (!document || !document->is_object()) return std::nullopt;
  std::map<std::string, std::uint64_t> sequences;
  for (const auto& [name, value] : document->items()) {
    const auto sequence = json_unsigned(value);
    if (!sequence) return std::nullopt;
    sequences.emplace(name, *sequence);
  }
  return sequences;
}

}  // namespace

AcceptedSequencesRead read_accepted_sequences(std::filesystem::path path) {
  AcceptedSequencesRead result{{std::move(path), {}}, std::nullopt};
  auto contents = read_regular_file(result.store.path, kAcceptedSequencesMaxBytes);
  if (!contents) {
    if (contents.error().kind == FileErrorKind::not_found) return result;
    result.warning = std::string(kCouldntRead);
  } else if (auto sequences = parse_sequences(*contents)) {
    result.store.sequences = std::move(*sequences);
  } else {
    result.warning = std::string(kUnreadable);
  }
  result.store.set_aside_before_writing = result.warning.has_value();
  return result;
}

std::optional<std::string> set_aside_unreadable_file(AcceptedSequences& store) {
  if (!std::exchange(store.set_aside_before_writing, false)) return std::nullopt;
  const auto metadata = file_metadata(store.path);
  if (!metadata || metadata->kind != EntryKind::file) return std::nullopt;
  std::filesystem::path damaged = store.path;
  damaged += ".damaged";
  const std::string name = store.path.filename().string();
  if (!rename_replacing(store.path, damaged)) {
    return fmt::format("lists: couldn't move the unreadable {} aside to {}.damaged", name, name);
  }
  store.folder_unsynced = true;
  return fmt::format("lists: moved the unreadable {} aside to {}.damaged", name, name);
}

std::string accepted_sequences_text(const std::map<std::string, std::uint64_t>& sequences) {
  JsonWriter json(JsonWriter::Style::pretty);
  json.begin_object();
  for (const auto& [name, sequence] : sequences) json.key(name).unsigned_integer(sequence);
  json.end_object();
  return json.take();
}

std::expected<void, std::error_code> record_accepted_sequence(AcceptedSequences& store, const std::string& server,
                                                              std::uint64_t sequence) {
  store.sequences.insert_or_assign(server, sequence);
  const std::string text = accepted_sequences_text(store.sequences);
  if (store.path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(store.path.parent_path(), error);
    if (error) return std::unexpected(error);
  }
  auto written = write_file_replacing(store.path, text, ".partial", FolderSync::by_caller);
  if (!written) return std::unexpected(written.error().error_code());
  store.folder_unsynced = true;
  return {};
}

std::expected<void, std::error_code> sync_accepted_sequences(AcceptedSequences& store) {
  if (!store.folder_unsynced) return {};
  const auto folder = store.path.has_parent_path() ? store.path.parent_path() : std::filesystem::path(".");
  if (auto synced = sync_folder(folder); !synced) return std::unexpected(synced.error().error_code());
  store.folder_unsynced = false;
  return {};
}

}  // namespace tarrow
