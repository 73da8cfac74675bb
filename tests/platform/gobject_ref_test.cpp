// GRef: which references it takes, hands over and drops, seen through the
// objects' own reference counts; CPtr frees its handle.
#include "platform/gobject_ref.hpp"

#include <gtest/gtest.h>

#include <utility>

using velquor::platform::adoptGRef;
using velquor::platform::GCharPtr;
using velquor::platform::GErrorOut;
using velquor::platform::GRef;

namespace {

// Reads the GObject's own reference count field directly.
guint refs(gpointer object) {
    return G_OBJECT(object)->ref_count;
}

// A plain GObject that says when it is finalized.
struct Watched {
    // A new object holds one reference that Watched never drops; each test hands it to adoptGRef.
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    bool gone = false;
    Watched() {
        // The weak reference sets `gone` when the object is finalized.
        g_object_weak_ref(object, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &gone);
    }
};

// Adopting keeps the count at 1; building from a raw pointer adds one (2), and its scope's end
// drops it back. The last drop finalizes.
TEST(GRefTest, AdoptTakesOverAndAPointerTakesAReferenceOfItsOwn) {
    Watched w;
    {
        auto adopted = adoptGRef(w.object);
        EXPECT_EQ(refs(w.object), 1u);
        {
            GRef<GObject> shared(w.object);
            EXPECT_EQ(refs(w.object), 2u);
            EXPECT_EQ(shared.get(), adopted.get());
        }
        EXPECT_EQ(refs(w.object), 1u);
        EXPECT_FALSE(w.gone);
    }
    EXPECT_TRUE(w.gone);
}

TEST(GRefTest, CopiesReferAndMovesHandOver) {
    Watched w;
    auto first = adoptGRef(w.object);
    // A copy adds a reference; a move passes it on, leaving the source empty.
    GRef<GObject> copy = first;
    EXPECT_EQ(refs(w.object), 2u);
    GRef<GObject> moved = std::move(copy);
    EXPECT_EQ(refs(w.object), 2u);
    EXPECT_FALSE(copy);
    EXPECT_TRUE(moved);

    // Assignment drops the old object's reference and takes the new one's.
    Watched other;
    moved = adoptGRef(other.object);
    EXPECT_EQ(refs(w.object), 1u);
    EXPECT_EQ(refs(other.object), 1u);
    EXPECT_EQ(refs(other.object), 1u);
    moved.reset();
    EXPECT_TRUE(other.gone);
    EXPECT_FALSE(moved);

    // release hands out the reference without dropping it, so the count stays 1 and the caller
    // owns it.
    GObject* raw = first.release();
    EXPECT_FALSE(first);
    EXPECT_EQ(refs(raw), 1u);
    EXPECT_FALSE(w.gone);
    adoptGRef(raw);  // a temporary: drops the last reference
    EXPECT_TRUE(w.gone);
}

// Default and null construction both hold nothing and compare equal; copying an empty GRef stays
// empty.
TEST(GRefTest, NullRefersToNothing) {
    GRef<GObject> none;
    GRef<GObject> fromNull(static_cast<GObject*>(nullptr));
    EXPECT_FALSE(none);
    EXPECT_FALSE(fromNull);
    EXPECT_TRUE(none == fromNull);
    GRef<GObject> copy = none;
    EXPECT_EQ(copy.get(), nullptr);
}

TEST(CPtrTest, FreesItsHandleAndAnErrorOutParameterItsError) {
    GCharPtr text(g_strdup("freed by its owner"));
    EXPECT_STREQ(text.get(), "freed by its owner");
    // Until an error is set, message returns the given fallback; out() gives the GError** a GLib
    // call fills.
    GErrorOut error;
    EXPECT_FALSE(error);
    EXPECT_STREQ(error.message("none"), "none");
    g_set_error_literal(error.out(), G_FILE_ERROR, G_FILE_ERROR_NOENT, "no such file");
    EXPECT_TRUE(error);
    EXPECT_STREQ(error.message(), "no such file");
}

}  // namespace
