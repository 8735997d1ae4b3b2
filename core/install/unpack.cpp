#include "core/install/unpack.hpp"

// ZSTD_getFrameHeader_advanced and ZSTD_d_forceIgnoreChecksum.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "core/install/file_digest.hpp"
#include "core/shell/codec.hpp"

namespace tarrow {
namespace {

constexpr std::size_t kReadBufferSize = 8192;
constexpr std::size_t kWriteBufferSize = 8192;
constexpr std::size_t kPieceSize = 65536;
// Bounds the decoder's memory: eight unpackings at once stay near 1 GiB.
constexpr int kMaxWindowLog = 27;
constexpr unsigned long long kMaxWindowSize = 1ULL << kMaxWindowLog;

// Set when the unpacking ends before its last step; empty to carry on.
using EarlyEnd = std::optional<UnpackResult>;

const EarlyEnd kMismatch{Unpacked::mismatch};

FileError io_error(std::errc code, const std::filesystem::path& path) {
  return FileError{FileErrorKind::other, static_cast<int>(code), path};
}

// The download, read through one fixed buffer from which the decoder takes
// its input in place.
class DownloadReader {
 public:
  DownloadReader(UniqueFd fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)), buffer_(std::make_unique_for_overwrite<char[]>(kReadBufferSize)) {}

  // The bytes read but not yet taken.
  [[nodiscard]] std::span<const char> pending() const { return {buffer_.get() + begin_, end_ - begin_}; }
  void take(std::size_t count) { begin_ += count; }

  // Reads into the emptied buffer; 0 at the end of the file.
  FileResult<std::size_t> refill() {
    begin_ = 0;
    end_ = 0;
    return read_more();
  }

  // Makes `wanted` bytes (at most a frame header) pending; fewer only at the
  // end of the file.
  FileResult<void> make_pending(std::size_t wanted) {
    const std::size_t kept = end_ - begin_;
    std::memmove(buffer_.get(), buffer_.get() + begin_, kept);
    begin_ = 0;
    end_ = kept;
    while (end_ < wanted) {
      auto read = read_more();
      if (!read) return std::unexpected(read.error());
      if (*read == 0) break;
    }
    return {};
  }

 private:
  FileResult<std::size_t> read_more() {
    auto read = read_some(fd_, std::span(buffer_.get() + end_, kReadBufferSize - end_), path_);
    if (read) end_ += *read;
    return read;
  }

  UniqueFd fd_;
  std::filesystem::path path_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The unpacked file behind a write buffer. A piece at least as large as the
// buffer goes to the file directly, so the decoder's full pieces are never
// copied twice. Bytes still buffered when the unpacking ends early are
// written when the writer goes; the content is refused by then, so an error
// of that write changes nothing.
class UnpackedWriter {
 public:
  UnpackedWriter(UniqueFd fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)), buffer_(std::make_unique_for_overwrite<char[]>(kWriteBufferSize)) {}
  UnpackedWriter(const UnpackedWriter&) = delete;
  UnpackedWriter& operator=(const UnpackedWriter&) = delete;
  ~UnpackedWriter() {
    if (fd_.is_open()) (void)flush();
  }

  FileResult<void> write(std::string_view bytes) {
    if (used_ + bytes.size() > kWriteBufferSize) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    if (bytes.size() >= kWriteBufferSize) return with_path(write_all(fd_, bytes));
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }

  // Writes what is buffered and closes the file; a failed close can be the
  // first sign that the bytes did not reach the disk.
  FileResult<void> finish() {
    if (auto flushed = flush(); !flushed) return flushed;
    if (auto closed = fd_.close(); !closed)
      return std::unexpected(FileError{FileErrorKind::other, closed.error(), path_});
    return {};
  }

 private:
  FileResult<void> flush() {
    const std::string_view buffered(buffer_.get(), used_);
    used_ = 0;
    return with_path(write_all(fd_, buffered));
  }

  [[nodiscard]] FileResult<void> with_path(FileResult<void> result) const {
    if (!result) result.error().path = path_;
    return result;
  }

  UniqueFd fd_;
  std::filesystem::path path_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

struct DecoderDeleter {
  void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};
using Decoder = std::unique_ptr<ZSTD_DCtx, DecoderDeleter>;

// The decoder with the unpacking's rules: no window above 128 MiB, and a
// frame's content checksum read but not compared, since the listed SHA-256
// decides and a damaged checksum on the right content is still that content.
Decoder make_decoder() {
  Decoder decoder(ZSTD_createDCtx());
  if (!decoder) return decoder;
  if (ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kMaxWindowLog)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum))) {
    decoder.reset();
  }
  return decoder;
}

class Unpacking {
 public:
  Unpacking(DownloadReader reader, UnpackedWriter& writer, Decoder decoder, std::uint64_t size)
      : reader_(std::move(reader)),
        writer_(writer),
        decoder_(std::move(decoder)),
        piece_(std::make_unique_for_overwrite<char[]>(kPieceSize)),
        size_(size),
        limit_(size == std::numeric_limits<std::uint64_t>::max() ? size : size + 1) {}

  UnpackResult run(std::string_view digest) {
    for (;;) {
      if (reader_.pending().empty()) {
        auto read = reader_.refill();
        if (!read) return std::unexpected(read.error());
        if (*read == 0) break;  // the download ended at a frame boundary
      }
      if (auto end = check_frame_header()) return *end;
      if (auto end = decode_frame()) return *end;
      if (written_ > size_) return Unpacked::mismatch;
    }
    if (auto finished = writer_.finish(); !finished) return std::unexpected(finished.error());
    if (written_ != size_) return Unpacked::mismatch;
    return hex_digest_text(hash_.finish()) == digest ? Unpacked::match : Unpacked::mismatch;
  }

 private:
  // Refuses what the decoder would take on its own: skippable frames, frames
  // that need a dictionary, and windows above the limit (for a single-segment
  // frame the window is its content size).
  EarlyEnd check_frame_header() {
    ZSTD_frameHeader header{};
    for (;;) {
      const auto pending = reader_.pending();
      const std::size_t needed = ZSTD_getFrameHeader_advanced(&header, pending.data(), pending.size(), ZSTD_f_zstd1);
      if (ZSTD_isError(needed)) return kMismatch;
      if (needed == 0) break;
      // Inside a frame a failed read is bad data like a cut one.
      if (auto read = reader_.make_pending(needed); !read || reader_.pending().size() < needed) return kMismatch;
    }
    if (header.frameType != ZSTD_frame || header.dictID != 0 || header.windowSize > kMaxWindowSize) return kMismatch;
    return std::nullopt;
  }

  // Decodes one frame into pieces, never asking for more than the limit
  // allows. The decoder stops at the frame's end, so what it leaves pending
  // is the next frame's header.
  EarlyEnd decode_frame() {
    if (ZSTD_isError(ZSTD_DCtx_reset(decoder_.get(), ZSTD_reset_session_only))) return kMismatch;
    while (written_ < limit_) {
      const auto pending = reader_.pending();
      ZSTD_inBuffer input{pending.data(), pending.size(), 0};
      ZSTD_outBuffer output{piece_.get(),
                            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, limit_ - written_)), 0};
      const std::size_t left = ZSTD_decompressStream(decoder_.get(), &output, &input);
      reader_.take(input.pos);
      if (ZSTD_isError(left)) return kMismatch;
      if (output.pos > 0) {
        if (auto end = take_piece(output.pos)) return end;
      }
      if (left == 0) return std::nullopt;
      // Room left in the piece means the decoder wants more of the download.
      if (output.pos < output.size && reader_.pending().empty()) {
        auto read = reader_.refill();
        if (!read || *read == 0) return kMismatch;
      }
    }
    return std::nullopt;
  }

  EarlyEnd take_piece(std::size_t count) {
    const std::string_view piece(piece_.get(), count);
    if (auto written = writer_.write(piece); !written) return std::unexpected(written.error());
    hash_.update(piece);
    written_ += count;
    return std::nullopt;
  }

  DownloadReader reader_;
  UnpackedWriter& writer_;
  Decoder decoder_;
  std::unique_ptr<char[]> piece_;
  Sha256 hash_;
  std::uint64_t size_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
};

}  // namespace

UnpackResult decompress_download(const std::filesystem::path& download, const std::filesystem::path& unpacked,
                                 std::uint64_t size, std::string_view digest) {
  // Neither name may lead out of the staging folder or stall the pool thread.
  auto download_fd = open_regular_file_for_reading(download);
  if (!download_fd) return std::unexpected(download_fd.error());
  auto unpacked_fd = open_own_file_for_writing(unpacked);
  if (!unpacked_fd) return std::unexpected(unpacked_fd.error());
  Decoder decoder = make_decoder();
  if (!decoder) return std::unexpected(io_error(std::errc::not_enough_memory, unpacked));
  UnpackedWriter writer(std::move(*unpacked_fd), unpacked);
  Unpacking unpacking(DownloadReader(std::move(*download_fd), download), writer, std::move(decoder), size);
  return unpacking.run(digest);
}

UnpackResult unpack_file_blocking(const std::filesystem::path& download, const std::filesystem::path& unpacked,
                                  std::string_view digest, std::uint64_t size) noexcept {
  try {
    return decompress_download(download, unpacked, size, digest);
  } catch (...) {
    // Only an allocation can throw here; the install keeps both files.
    return std::unexpected(io_error(std::errc::not_enough_memory, unpacked));
  }
}

}  // namespace tarrow
