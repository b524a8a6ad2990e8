/*
 * Assembles a session's tracks and encoders, running any initialisation while an encoder is still
 * uniquely owned and only then placing it behind its shared lock.
 */
#include "media/video_streamer.hpp"

#include "media/h264_encoder.hpp"

namespace ovra {

TextResult<VideoStreamer> VideoStreamer::create(std::shared_ptr<TrackWriter> track,
                                                std::shared_ptr<TrackWriter> foveated_track,
                                                std::unique_ptr<VideoEncoder> main) {
    VideoStreamer s;
    // A supplied encoder skips init, so it keeps its current settings.
    if (!main) {
        main = std::make_unique<H264Encoder>();
        if (auto r = main->init(kMainEncoderSettings); !r) return std::unexpected("Failed to init encoder: " + r.error().debug());
    }
    s.track = std::move(track);
    s.encoder = share_encoder(std::move(main));
    if (foveated_track) {
        auto fov = std::make_unique<H264Encoder>();
        // Returning here also destroys the main encoder, supplied or new, because the local
        // streamer already owns it.
        if (auto r = fov->init(kFoveatedEncoderSettings); !r)
            return std::unexpected("Failed to init foveated encoder: " + r.error().debug());
        s.foveated_track = std::move(foveated_track);
        s.foveated_encoder = share_encoder(std::move(fov));
    }
    return s;
}

}  // namespace ovra
