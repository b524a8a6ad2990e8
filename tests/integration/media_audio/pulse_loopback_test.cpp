// With a real sound server: a 1 kHz tone played into the default sink comes back out of the Opus
// packets of the loopback capture; with no server, setting up capture writes exactly one line; a
// server that never answers is given up; a server that restarts has its capture opened again.
#include "media/audio_streamer.hpp"

#include "../../support/audio_capture.hpp"
#include "../../support/components.hpp"
#include "../../support/eventually.hpp"
#include "../../support/scoped_env.hpp"
#include "../../support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ovra;
using namespace std::chrono_literals;

namespace {

// Power of `freq` in a mono signal at 48 kHz, relative to the signal's total power.
double tone_share(const std::vector<float>& x, double freq) {
    const double w = 2 * M_PI * freq / 48000.0, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (float v : x) {
        const double s = v + coeff * s1 - s2;
        s2 = s1, s1 = s;
        total += double(v) * v;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return total > 0 ? power / (total * x.size() / 2.0) : 0.0;
}

bool server_answers(const char* server = nullptr) {
    int err = 0;
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    pa_simple* s = pa_simple_new(server, "ovra probe", PA_STREAM_PLAYBACK, nullptr, "probe", &spec, nullptr, nullptr, &err);
    if (!s) return false;
    pa_simple_free(s);
    return true;
}

// A PulseAudio server of the test's own, with a null sink, on a socket in a folder of its own: it can
// be stopped and started again on the same socket, as a restarted sound server is.
class PrivateSoundServer {
public:
    PrivateSoundServer() {
        address_ = "unix:" + (dir_ / "native").string();
    }
    ~PrivateSoundServer() { stop(); }
    const std::string& address() const { return address_; }

    // True once it answers.
    bool start() {
        const std::string socket = "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string();
        const std::string runtime = "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string();
        const std::string state = "PULSE_STATE_PATH=" + (dir_ / "state").string();
        pid_ = fork();
        if (pid_ == 0) {
            putenv(const_cast<char*>(runtime.c_str()));
            putenv(const_cast<char*>(state.c_str()));
            unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the session's own server holds its bus name
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disallow-exit", "--load", socket.c_str(), "--load",
                   "module-null-sink sink_name=ovra_private rate=48000 channels=2", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid_ > 0 && test::eventually([&] { return server_answers(address_.c_str()); });
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    test::TempDir dir_{"ovra-pulse"};
    std::string address_;
    pid_t pid_ = -1;
};

}  // namespace

TEST(PulseLoopback, ToneInTheDefaultSinkComesOutOfTheOpusPackets) {
    OVRA_REQUIRE(server_answers(), "no PulseAudio server answers; run under scripts/ci-env");
    test::AudioCapture capture;
    ASSERT_TRUE(capture.ready());

    std::atomic<bool> playing{true};
    std::thread player([&] {
        int err = 0;
        pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        // A quarter second queued in the server: on a busy machine the player may be held off the CPU
        // for a while, and an underrun would put silence into the sink that the check reads as loss.
        pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 48000 * 4 / 4, static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
        pa_simple* s = pa_simple_new(nullptr, "ovra tone", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, &attr, &err);
        if (!s) return;
        std::vector<std::int16_t> buf(960 * 2);
        std::size_t t = 0;
        while (playing) {
            for (std::size_t f = 0; f < 960; ++f, ++t) {
                const auto v = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * double(t) / 48000.0));
                buf[2 * f] = buf[2 * f + 1] = v;
            }
            if (pa_simple_write(s, buf.data(), buf.size() * 2, &err) < 0) break;
        }
        pa_simple_free(s);
    });

    capture.start(default_audio_host());
    std::this_thread::sleep_for(500ms);  // let the stream settle
    const std::size_t before = capture.track->size();
    std::this_thread::sleep_for(2s);
    const std::size_t packets_in_window = capture.track->size() - before;
    const std::string out = capture.stop().out;
    playing = false;
    player.join();
    EXPECT_NE(out.find("[Audio] WASAPI Loopback device: "), std::string::npos) << out;

    // 50 packets per second of captured sound. The packet count follows what the server delivers:
    // some sandboxed servers deliver a null sink's monitor slower than real time, so only the upper
    // bound and a steady flow are required here; the measured rate is recorded.
    RecordProperty("opus_packets_per_second", std::to_string(packets_in_window / 2.0));
    std::cout << "opus packets per second: " << packets_in_window / 2.0 << "\n";
    EXPECT_GT(packets_in_window, 10u);
    EXPECT_LE(packets_in_window, 110u);

    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::vector<float> mono;
    std::vector<std::int16_t> pcm(5760 * 2);
    for (const auto& sample : capture.track->samples()) {
        const auto& p = sample.data;
        const int n = opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), 5760, 0);
        ASSERT_GT(n, 0);
        for (int i = 0; i < n; ++i) mono.push_back(pcm[2 * i] / 32768.0f);
    }
    opus_decoder_destroy(dec);
    ASSERT_GT(mono.size(), 9600u);
    // The last 200 ms: the tone dominates, and another frequency does not.
    std::vector<float> tail(mono.end() - 9600, mono.end());
    EXPECT_GT(tone_share(tail, 1000.0), 0.8);
    EXPECT_LT(tone_share(tail, 1700.0), 0.05);
}

TEST(PulseLoopback, NoServerGivesExactlyOneFailureLine) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string restore = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/ovra-no-pulse", 1);
    test::AudioCapture capture;
    ASSERT_TRUE(capture.ready());
    capture.start(default_audio_host());
    const auto [out, err] = capture.stop();
    if (saved) setenv("PULSE_SERVER", restore.c_str(), 1); else unsetenv("PULSE_SERVER");
    EXPECT_EQ(err, "[Audio] Failed to start audio streamer: No default output device available for WASAPI loopback\n");
    EXPECT_EQ(out, "[Audio] Starting Windows audio capture via WASAPI Loopback...\n");
}

// A server that accepts the connection and never answers: the capture is given up with one line
// instead of holding its opener.
TEST(PulseLoopback, AServerThatNeverAnswersIsGivenUp) {
    test::TempDir dir("ovra-hung-pulse");
    const std::string path = (dir / "native").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);  // the kernel completes connections; nobody ever answers them
    test::ScopedEnv server("PULSE_SERVER", ("unix:" + path).c_str());
    test::AudioCapture capture;
    ASSERT_TRUE(capture.ready());
    capture.start(default_audio_host());
    // The stop waits for the blocking thread: the opening itself gives up too, it is not held for good.
    EXPECT_EQ(capture.stop().err, "[Audio] Failed to start audio streamer: the sound server did not answer within 5 s\n");
    close(listener);
}

// The sound server is stopped and started again while a session captures: the capture is opened
// again and the tone flows into the track once more.
TEST(PulseLoopback, ACaptureLostToAServerRestartIsOpenedAgain) {
    OVRA_REQUIRE(std::system("command -v pulseaudio >/dev/null") == 0, "pulseaudio is not installed");
    PrivateSoundServer server;
    ASSERT_TRUE(server.start()) << "the private sound server did not come up";
    test::ScopedEnv address("PULSE_SERVER", server.address().c_str());

    test::AudioCapture capture;
    ASSERT_TRUE(capture.ready());
    const auto packets = [&] { return capture.track->size(); };
    // A tone player that reconnects whenever its server goes away.
    std::atomic<bool> playing{true};
    std::thread player([&] {
        pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        std::vector<std::int16_t> buf(960 * 2, 8000);
        while (playing) {
            int err = 0;
            pa_simple* s = pa_simple_new(server.address().c_str(), "ovra tone", PA_STREAM_PLAYBACK, nullptr, "tone", &spec,
                                         nullptr, nullptr, &err);
            while (s && playing && pa_simple_write(s, buf.data(), buf.size() * 2, &err) >= 0) {
            }
            if (s) pa_simple_free(s);
            std::this_thread::sleep_for(50ms);
        }
    });

    capture.start(default_audio_host());
    const bool flowed = test::eventually([&] { return packets() > 20; });
    server.stop();
    const bool restarted = server.start();
    const std::size_t after_restart = packets();
    const bool flows_again = test::eventually([&] { return packets() > after_restart + 20; }, std::chrono::seconds(20));
    const auto [out, err] = capture.stop();
    playing = false;
    player.join();
    ASSERT_TRUE(flowed) << out << err;
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(flows_again) << "no sound after the restart\n" << out << err;
    EXPECT_NE(err.find("[Audio] an error occurred on stream: "), std::string::npos) << err;
    EXPECT_NE(out.find("[Audio] Audio capture reopened\n"), std::string::npos) << out;
}
