#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/signin/credential_store.hpp"
#include "core/signin/uri_opener.hpp"

namespace tarrow {

// A credential store in memory whose calls a test can make fail; the core
// tests' stand-in for the Secret Service, which tests/signin_store covers.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<void, CredentialStoreError> write(std::string_view target, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (fail_writes_) return std::unexpected(failure_);
    secrets_[std::string(target)] = std::string(secret);
    return {};
  }
  std::expected<std::optional<std::string>, CredentialStoreError> read(std::string_view target) override {
    std::lock_guard lock(mutex_);
    if (fail_reads_) return std::unexpected(failure_);
    const auto it = secrets_.find(std::string(target));
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, CredentialStoreError> remove(std::string_view target) override {
    std::lock_guard lock(mutex_);
    if (fail_removes_) return std::unexpected(failure_);
    secrets_.erase(std::string(target));
    return {};
  }

  void clear() {
    std::lock_guard lock(mutex_);
    secrets_.clear();
    fail_writes_ = fail_reads_ = fail_removes_ = false;
    failure_ = CredentialStoreError::unavailable;
  }
  void put(const std::string& target, std::string secret) {
    std::lock_guard lock(mutex_);
    secrets_[target] = std::move(secret);
  }
  [[nodiscard]] std::optional<std::string> stored(const std::string& target) const {
    std::lock_guard lock(mutex_);
    const auto it = secrets_.find(target);
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
  }
  [[nodiscard]] int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void fail_writes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_writes_ = fail;
  }
  void fail_reads(bool fail) {
    std::lock_guard lock(mutex_);
    fail_reads_ = fail;
  }
  void fail_removes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_removes_ = fail;
  }
  // What the failing calls answer: unavailable unless a test says otherwise.
  void fail_with(CredentialStoreError failure) {
    std::lock_guard lock(mutex_);
    failure_ = failure;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
  int writes_ = 0;
  bool fail_writes_ = false;
  bool fail_reads_ = false;
  bool fail_removes_ = false;
  CredentialStoreError failure_ = CredentialStoreError::unavailable;
};

// Stands in for the desktop's browser, which a test machine has not got.
class RecordingOpener final : public UriOpener {
 public:
  bool open(std::string_view uri) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(uri);
    return succeed_;
  }
  [[nodiscard]] std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void succeed(bool succeed) {
    std::lock_guard lock(mutex_);
    succeed_ = succeed;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  bool succeed_ = true;
};

}  // namespace tarrow
