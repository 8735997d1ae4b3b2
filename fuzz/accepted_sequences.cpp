// The accepted-sequences file as the launcher finds it on start; what it
// read must write back to a file that reads equal, without a warning.
#include "core/lists/accepted_sequences.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarrow::fuzz::require;
  const auto path = tarrow::fuzz::scratch_folder() / tarrow::kAcceptedSequencesFile;
  tarrow::fuzz::write_file(path, tarrow::fuzz::as_text(data, size));
  const auto read = tarrow::read_accepted_sequences(path);
  require(read.warning.has_value() == read.store.set_aside_before_writing, "an unusable file is set aside");
  if (read.warning) {
    require(read.store.sequences.empty(), "an unusable file gives an empty store");
    return 0;
  }
  tarrow::fuzz::write_file(path, tarrow::accepted_sequences_text(read.store.sequences));
  const auto again = tarrow::read_accepted_sequences(path);
  require(!again.warning, "a written file reads back");
  require(again.store.sequences == read.store.sequences, "a written file reads back equal");
  return 0;
}
