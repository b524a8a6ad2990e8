// Owners of the GLib and GStreamer handles the WebRTC layer keeps.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <memory>

namespace ovra::gst {

struct ObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p) gst_object_unref(p);
    }
};
// For plain GObjects (libnice's agent) that are no GstObject.
struct GObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p) g_object_unref(p);
    }
};
struct CapsUnref {
    void operator()(GstCaps* c) const noexcept { gst_caps_unref(c); }
};
struct StructureFree {
    void operator()(GstStructure* s) const noexcept { gst_structure_free(s); }
};
struct ErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
struct SdpFree {
    void operator()(GstSDPMessage* m) const noexcept { gst_sdp_message_free(m); }
};

template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using ElementPtr = ObjectPtr<GstElement>;
using PadPtr = ObjectPtr<GstPad>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;
using SdpPtr = std::unique_ptr<GstSDPMessage, SdpFree>;

// A heap copy of `value` handed to a GLib signal or callback as its data, freed by `destroy`.
template <class T>
gpointer boxed(T value) {
    return new T(std::move(value));
}
template <class T>
void destroy_boxed(gpointer data, GClosure* = nullptr) {
    delete static_cast<T*>(data);
}

}  // namespace ovra::gst
