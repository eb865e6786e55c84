// The result beep on Linux: a sine tone written to ALSA's default PCM. It is synchronous: it
// returns once the tone has sounded, never before its duration has passed, and, since the device
// is driven without blocking, never much after it either (a stalled sound server cannot hold the
// caller). Where no PCM opens, the fallback bell rings instead, at once.
#include <alsa/asoundlib.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "app/beep.h"

namespace torven {

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kLatencyUs = 40000;
// What the device may still hold when the tone has been written: its latency and a little more.
constexpr auto kGrace = std::chrono::milliseconds(60);
constexpr double kAmplitude = 0.4 * 32767;

void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

std::vector<std::int16_t> Tone(unsigned frequencyHz, unsigned durationMs) {
    const std::size_t frames = static_cast<std::size_t>(kRate) * durationMs / 1000;
    std::vector<std::int16_t> samples(frames);
    const double step = 2 * std::numbers::pi * frequencyHz / kRate;
    // A short fade at both ends keeps the tone free of clicks.
    const std::size_t fade = std::min<std::size_t>(frames / 2, kRate / 500);
    for (std::size_t i = 0; i < frames; ++i) {
        double gain = 1.0;
        if (i < fade)
            gain = static_cast<double>(i) / fade;
        if (frames - i <= fade)
            gain = std::min(gain, static_cast<double>(frames - i - 1) / fade);
        samples[i] = static_cast<std::int16_t>(std::lround(kAmplitude * gain * std::sin(step * i)));
    }
    return samples;
}

class AlsaBeeper final : public Beeper {
  public:
    explicit AlsaBeeper(std::function<void()> fallbackBell)
        : fallbackBell_(std::move(fallbackBell)) {
        snd_lib_error_set_handler(QuietAlsaErrors);
    }

    void Beep(unsigned frequencyHz, unsigned durationMs) override {
        if (durationMs == 0)
            return;
        if (frequencyHz == 0 || !Play(frequencyHz, durationMs))
            Bell();
    }

  private:
    void Bell() {
        if (fallbackBell_)
            fallbackBell_();
    }

    static bool Play(unsigned frequencyHz, unsigned durationMs) {
        using Clock = std::chrono::steady_clock;
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            return false;
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                               1, kLatencyUs) < 0) {
            snd_pcm_close(pcm);
            return false;
        }
        const std::vector<std::int16_t> samples = Tone(frequencyHz, durationMs);
        const auto sounded = Clock::now() + std::chrono::milliseconds(durationMs);
        const auto deadline = sounded + kGrace;

        std::size_t done = 0;
        bool failed = false;
        while (done < samples.size() && Clock::now() < deadline) {
            const snd_pcm_sframes_t n =
                snd_pcm_writei(pcm, samples.data() + done, samples.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == -EAGAIN || n == 0) {
                snd_pcm_wait(pcm, 10);
            } else if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                failed = true;
                break;
            }
        }
        // Let what was written sound out, without waiting past the deadline.
        if (!failed) {
            if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
                snd_pcm_start(pcm);
            while (Clock::now() < deadline && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) {
                snd_pcm_sframes_t delay = 0;
                if (snd_pcm_delay(pcm, &delay) < 0 || delay <= 0)
                    break;
                const auto wait = std::chrono::microseconds(1000000LL * delay / kRate);
                std::this_thread::sleep_for(std::min<std::chrono::microseconds>(
                    wait, std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                                Clock::now())));
            }
        }
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        // A device that takes samples faster than it plays them (a file, a null sink) still
        // gives the caller a beep of the full duration.
        if (done > 0)
            std::this_thread::sleep_until(sounded);
        return done > 0;
    }

    std::function<void()> fallbackBell_;
};

}  // namespace

std::unique_ptr<Beeper> CreateBeeper(std::function<void()> fallbackBell) {
    return std::make_unique<AlsaBeeper>(std::move(fallbackBell));
}

}  // namespace torven
