// Reference pointer of the browser-runtime layer: holds one reference of a reference-counted object.
#pragma once

#include <cstddef>
#include <utility>

template <class T>
using CefRawPtr = T*;

template <class T>
class CefRefPtr {
public:
    typedef T element_type;

    CefRefPtr() : ptr_(nullptr) {}
    CefRefPtr(std::nullptr_t) : ptr_(nullptr) {}
    CefRefPtr(T* p) : ptr_(p) {
        if (ptr_) ptr_->AddRef();
    }
    CefRefPtr(const CefRefPtr& r) : ptr_(r.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    template <class U>
    CefRefPtr(const CefRefPtr<U>& r) : ptr_(r.get()) {
        if (ptr_) ptr_->AddRef();
    }
    CefRefPtr(CefRefPtr&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
    template <class U>
    CefRefPtr(CefRefPtr<U>&& r) noexcept : ptr_(r.ptr_) {
        r.ptr_ = nullptr;
    }
    ~CefRefPtr() {
        if (ptr_) ptr_->Release();
    }

    T* get() const { return ptr_; }
    operator T*() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }

    CefRefPtr& operator=(T* p) {
        // The new reference first: p may be the object the old one keeps alive.
        if (p) p->AddRef();
        T* old = ptr_;
        ptr_ = p;
        if (old) old->Release();
        return *this;
    }
    CefRefPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }
    CefRefPtr& operator=(const CefRefPtr& r) { return *this = r.ptr_; }
    template <class U>
    CefRefPtr& operator=(const CefRefPtr<U>& r) {
        return *this = r.get();
    }
    CefRefPtr& operator=(CefRefPtr&& r) noexcept {
        if (this != &r) {
            T* old = ptr_;
            ptr_ = r.ptr_;
            r.ptr_ = nullptr;
            if (old) old->Release();
        }
        return *this;
    }
    template <class U>
    CefRefPtr& operator=(CefRefPtr<U>&& r) noexcept {
        T* old = ptr_;
        ptr_ = r.ptr_;
        r.ptr_ = nullptr;
        if (old) old->Release();
        return *this;
    }

    void swap(CefRefPtr& r) noexcept { std::swap(ptr_, r.ptr_); }

private:
    template <class U>
    friend class CefRefPtr;
    T* ptr_;
};
