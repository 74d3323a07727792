// Status and Result<T>: the error values that every fallible operation returns.
// A Status is ok, or a kind and a message; the message is what the log shows.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace ziphost {

class [[nodiscard]] Status {
 public:
  enum class Kind {
    kOk,
    kNotFound,     // a file, entry or program that does not exist
    kInvalid,      // input that cannot be taken as it is
    kCorrupt,      // damaged data: a bad archive, a CRC-32 mismatch
    kUnsupported,  // well-formed but beyond what ziphost handles
    kIo,           // the platform failed: errno texts, network errors
    kInUse,        // an address or port that another program holds
  };

  Status() = default;
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static Status Ok() { return Status(); }
  static Status NotFound(std::string m) { return Status(Kind::kNotFound, std::move(m)); }
  static Status Invalid(std::string m) { return Status(Kind::kInvalid, std::move(m)); }
  static Status Corrupt(std::string m) { return Status(Kind::kCorrupt, std::move(m)); }
  static Status Unsupported(std::string m) { return Status(Kind::kUnsupported, std::move(m)); }
  static Status Io(std::string m) { return Status(Kind::kIo, std::move(m)); }

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_ = Kind::kOk;
  std::string message_;
};

// A value or the Status that says why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : v_(std::move(status)) { assert(!std::get<Status>(v_).ok()); }  // NOLINT

  bool ok() const { return std::holds_alternative<T>(v_); }
  const Status& status() const {
    static const Status kOk;
    return ok() ? kOk : std::get<Status>(v_);
  }
  // REQUIRES: ok()
  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Status> v_;
};

// errno as a Status, with the context ("open zulmaster.zip") before the system's text.
Status ErrnoStatus(const std::string& context, int err);

}  // namespace ziphost
