// The playout-delay RTP header extension with a minimum and a maximum of 0 ms: a receiver that knows
// it (browsers of the Chromium family) shows each frame as soon as it is decoded instead of holding
// frames in a jitter buffer sized to the arrival jitter. The screen is a live picture of a desktop the
// viewer is driving: a late frame is better shown at once than smoothed. Written on every packet.
#pragma once

typedef struct _GstRTPHeaderExtension GstRTPHeaderExtension;

namespace ovra {

// A new extension object (a reference the caller owns) using the negotiated one-byte header id.
GstRTPHeaderExtension* make_playout_delay_extension(unsigned id);

}  // namespace ovra
