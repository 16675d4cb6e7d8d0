// What the in-process tests of the render process's classes share.
#pragma once

#include <gtest/gtest.h>

#include "include/cef_base.h"
#include "include/cef_v8.h"

namespace render_test {

// Makes a context the current one for the lifetime of the guard.
class Entered {
public:
    explicit Entered(CefRefPtr<CefV8Context> context) : context_(context) { context_->Enter(); }
    ~Entered() { context_->Exit(); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    CefRefPtr<CefV8Context> context_;
};

// A Base that notes its own destruction, so a test sees when the last reference went.
template <class Base>
class DestructionProbe : public Base {
public:
    explicit DestructionProbe(bool* destroyed) : destroyed_(destroyed) {}

protected:
    ~DestructionProbe() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

// The counting rule on a new object nobody holds yet (a DestructionProbe reporting to
// destroyed): up by AddRef, down by Release, gone with the last one, which alone says so.
inline void ExpectCountsReferencesAndGoesWithTheLast(const CefBaseRefCounted* object, const bool& destroyed) {
    EXPECT_FALSE(object->HasAtLeastOneRef());
    EXPECT_FALSE(object->HasOneRef());
    object->AddRef();
    EXPECT_TRUE(object->HasOneRef());
    EXPECT_TRUE(object->HasAtLeastOneRef());
    object->AddRef();
    EXPECT_FALSE(object->HasOneRef());
    EXPECT_TRUE(object->HasAtLeastOneRef());
    EXPECT_FALSE(object->Release());
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(object->HasOneRef());
    EXPECT_TRUE(object->Release());
    EXPECT_TRUE(destroyed);
}

}  // namespace render_test
