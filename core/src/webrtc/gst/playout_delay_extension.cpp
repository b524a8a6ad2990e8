/*
 * Defines a GStreamer RTP header extension as a GObject class registered at run time, whose
 * payload is three zero bytes. The factory at the end registers the type on first use, which leads
 * GObject to run class_init and hook in the callbacks; the payloader side then asks for the size
 * and has the bytes written. No state is kept per instance beyond the parent's.
 */
#include "webrtc/gst/playout_delay_extension.hpp"

#include "webrtc/sdp_offer.hpp"

#include <gst/rtp/gstrtphdrext.h>

#include <string>

namespace ovra {

namespace {

// The parent must stay the first member: GObject treats a pointer to the instance as a pointer to
// its parent.
struct PlayoutDelay {
    GstRTPHeaderExtension parent;
};
struct PlayoutDelayClass {
    GstRTPHeaderExtensionClass parent_class;
};

GstRTPHeaderExtensionFlags supported_flags(GstRTPHeaderExtension*) {
    return GstRTPHeaderExtensionFlags(GST_RTP_HEADER_EXTENSION_ONE_BYTE | GST_RTP_HEADER_EXTENSION_TWO_BYTE);
}

constexpr gsize kSize = 3;  // 12 bits of minimum, 12 bits of maximum, in units of 10 ms

gsize max_size(GstRTPHeaderExtension*, const GstBuffer*) { return kSize; }

gssize write(GstRTPHeaderExtension*, const GstBuffer*, GstRTPHeaderExtensionFlags, GstBuffer*, guint8* data,
             gsize size) {
    // A negative result reports failure; otherwise the return value is the number of bytes
    // written.
    if (size < kSize) return -1;
    data[0] = data[1] = data[2] = 0;
    return kSize;
}

gboolean read(GstRTPHeaderExtension*, GstRTPHeaderExtensionFlags, const guint8*, gsize, GstBuffer*) { return TRUE; }

void class_init(gpointer klass, gpointer) {
    // Static because the class is handed a bare pointer to these characters, which must outlive
    // this call.
    static const std::string uri(kPlayoutDelayUri);
    auto* ext = static_cast<GstRTPHeaderExtensionClass*>(klass);
    ext->get_supported_flags = supported_flags;
    ext->get_max_size = max_size;
    ext->write = write;
    ext->read = read;
    gst_element_class_set_static_metadata(static_cast<GstElementClass*>(klass), "Playout delay (none)",
                                          GST_RTP_HDREXT_ELEMENT_CLASS, "Asks the receiver to show frames at once",
                                          "ovra");
    gst_rtp_header_extension_class_set_uri(ext, uri.c_str());
}

GType playout_delay_type() {
    // A type name can be registered only once per process; the static's initialiser runs once even
    // when threads race here.
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(PlayoutDelayClass);
        info.class_init = class_init;
        info.instance_size = sizeof(PlayoutDelay);
        return g_type_register_static(GST_TYPE_RTP_HEADER_EXTENSION, "OvraPlayoutDelayExtension", &info, GTypeFlags(0));
    }();
    return type;
}

}  // namespace

GstRTPHeaderExtension* make_playout_delay_extension(unsigned id) {
    auto* ext = static_cast<GstRTPHeaderExtension*>(g_object_new(playout_delay_type(), nullptr));
    // A new GstObject starts with a floating reference; sinking it makes the reference the
    // caller's own.
    gst_object_ref_sink(ext);
    gst_rtp_header_extension_set_id(ext, id);
    return ext;
}

}  // namespace ovra
