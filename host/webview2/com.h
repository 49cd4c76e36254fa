#pragma once
// Small COM helpers for the WebView2 engine (and the test double of its
// loader): an owning pointer and callback objects made from lambdas. GCC has
// no __uuidof for the SDK's interfaces, so every query names its IID.

#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::host::com {

// Owns one reference to a COM object.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(T* object) : object_(object) {  // NOLINT: implicit, adds a reference
    if (object_ != nullptr) object_->AddRef();
  }
  Ptr(const Ptr& other) : Ptr(other.object_) {}
  Ptr(Ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ptr& operator=(Ptr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ptr() {
    if (object_ != nullptr) object_->Release();
  }

  // Takes over a reference that the caller already owns.
  static Ptr adopt(T* object) {
    Ptr ptr;
    ptr.object_ = object;
    return ptr;
  }
  // For out-parameters: releases what is held and lends the slot.
  T** out() {
    *this = Ptr();
    return &object_;
  }
  // The same object through another of its interfaces, or empty.
  template <class U>
  Ptr<U> query(const IID& iid) const {
    Ptr<U> other;
    if (object_ != nullptr) object_->QueryInterface(iid, reinterpret_cast<void**>(other.out()));
    return other;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Reference counting and QueryInterface for an object that answers, besides
// IUnknown, to the given interface ids (an interface and its older
// versions it extends); created with one reference, the creator's.
template <class Interface>
class Object : public Interface {
 public:
  explicit Object(std::initializer_list<const IID*> iids) : iids_(iids) {}
  explicit Object(std::vector<const IID*> iids) : iids_(std::move(iids)) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Interface*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> iids_;
  std::atomic<ULONG> count_{1};
};

// A callback interface (one Invoke method) backed by a function.
template <class Interface, class Signature = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class Owner, class... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final : public Object<Interface> {
 public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> body) : Object<Interface>({&iid}), body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  std::function<HRESULT(Args...)> body_;
};

template <class Interface, class Body>
Ptr<Interface> callback(const IID& iid, Body body) {
  return Ptr<Interface>::adopt(new Callback<Interface>(iid, std::move(body)));
}

// UTF-8 and UTF-16 text. Malformed input turns into U+FFFD, never into a
// failure.
inline std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Takes a string that the callee allocated with CoTaskMemAlloc.
inline std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

}  // namespace brindle::host::com
