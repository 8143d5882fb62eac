// A move-only owner of one system resource (a folder, a file, a listing, a
// registry key): whatever path a function leaves by, what it opened is
// closed, once.
//
// `Traits` names the raw type and says what "nothing open" is and how to
// close:
//   struct FileTraits {
//     using Raw = int;
//     static Raw None() { return -1; }
//     static bool IsNone(Raw raw) { return raw < 0; }
//     static void Close(Raw raw) { close(raw); }
//   };
//   using OwnedFile = Owned<FileTraits>;
#pragma once

template <typename Traits>
class Owned {
 public:
  using Raw = typename Traits::Raw;

  Owned() noexcept : raw_(Traits::None()) {}
  explicit Owned(Raw raw) noexcept : raw_(raw) {}
  Owned(Owned&& other) noexcept : raw_(other.Release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Reset(Traits::None()); }

  Raw Get() const noexcept { return raw_; }
  bool IsOpen() const noexcept { return !Traits::IsNone(raw_); }

  // Hands the resource over without closing it.
  Raw Release() noexcept {
    const Raw raw = raw_;
    raw_ = Traits::None();
    return raw;
  }

  // Closes what is held, if anything, and holds `raw` instead.
  void Reset(Raw raw) noexcept {
    if (!Traits::IsNone(raw_)) {
      Traits::Close(raw_);
    }
    raw_ = raw;
  }

 private:
  Raw raw_;
};

// The traits of a resource held by a pointer or a handle that is null when
// nothing is open, closed by `CloseFunction`:
//   using OwnedFolder = Owned<NullableTraits<Folder, CloseFolder>>;
template <typename T, void (*CloseFunction)(T)>
struct NullableTraits {
  using Raw = T;
  static Raw None() { return nullptr; }
  static bool IsNone(Raw raw) { return raw == nullptr; }
  static void Close(Raw raw) { CloseFunction(raw); }
};
