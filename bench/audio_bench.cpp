// Recording hot paths.
//
// BM_CaptureCallbackBlock: the work the PortAudio stream callback does for one 1024-frame
// block. The callback itself is private to the audio module, so this runs the same steps on
// the same shared-state layout: float samples to 16-bit with the module's clamping, a new
// block, the data lock, the append and the frame count with the 60-s limit check. Target:
// at most 20 µs per block.
//
// BM_StopWritesWav60s: what stopping a 60-s take costs before the upload: the copy of the
// captured blocks under the data lock and the public write_wav_file (libsndfile, mono 16-bit
// PCM) into the temporary folder, then the file's removal. Target: at most 50 ms.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QUuid>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/audio_capture.h"
#include "quiet_log.h"

namespace {

using wh::AudioCapture;

std::int16_t to_int16(float sample) {
    const float scaled = sample * 32767.0f;
    if (!(scaled == scaled)) return 0;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(scaled);
}

struct SharedTake {
    std::atomic_bool is_recording{true};
    std::atomic<std::uint64_t> take_id{1};
    std::mutex data_mutex;
    std::vector<AudioCapture::Block> audio_data;
    std::int64_t frames = 0;
};

void callback_block(SharedTake& shared, std::uint64_t take_id, const float* samples,
                    unsigned long frame_count) {
    if (!samples || !shared.is_recording.load()) return;
    AudioCapture::Block block(frame_count);
    for (unsigned long i = 0; i < frame_count; ++i) block[i] = to_int16(samples[i]);
    std::lock_guard lock(shared.data_mutex);
    if (shared.take_id.load() != take_id || !shared.is_recording.load()) return;
    shared.audio_data.push_back(std::move(block));
    shared.frames += static_cast<std::int64_t>(frame_count);
    if (shared.frames >= AudioCapture::MAX_FRAMES) shared.is_recording.store(false);
}

std::vector<float> sine_block() {
    std::vector<float> samples(AudioCapture::FRAMES_PER_BUFFER);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.6f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 44100.0f);
    return samples;
}

void BM_CaptureCallbackBlock(benchmark::State& state) {
    const std::vector<float> samples = sine_block();
    auto shared = std::make_unique<SharedTake>();
    for (auto _ : state) {
        callback_block(*shared, 1, samples.data(), AudioCapture::FRAMES_PER_BUFFER);
        if (!shared->is_recording.load()) {
            // A full 60-s take: start a new one outside the measurement.
            state.PauseTiming();
            shared = std::make_unique<SharedTake>();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureCallbackBlock)->Unit(benchmark::kMicrosecond);

void BM_StopWritesWav60s(benchmark::State& state) {
    const std::vector<float> samples = sine_block();
    SharedTake shared;
    while (shared.is_recording.load())
        callback_block(shared, 1, samples.data(), AudioCapture::FRAMES_PER_BUFFER);
    const QString path = QDir::temp().filePath(
        QStringLiteral("wh-bench-%1.wav").arg(QUuid::createUuid().toString(QUuid::Id128)));
    for (auto _ : state) {
        std::vector<AudioCapture::Block> blocks;
        {
            std::lock_guard lock(shared.data_mutex);
            blocks = shared.audio_data;
        }
        const QString failure = wh::write_wav_file(path, blocks);
        if (!failure.isEmpty()) state.SkipWithError(failure.toStdString().c_str());
        QFile::remove(path);
    }
    state.counters["frames"] = static_cast<double>(shared.frames);
}
BENCHMARK(BM_StopWritesWav60s)->Unit(benchmark::kMillisecond);

// The two halves of the stop path on their own: the copy under the lock, and the WAV writing.
void BM_StopCopyBlocks60s(benchmark::State& state) {
    const std::vector<float> samples = sine_block();
    SharedTake shared;
    while (shared.is_recording.load())
        callback_block(shared, 1, samples.data(), AudioCapture::FRAMES_PER_BUFFER);
    for (auto _ : state) {
        std::vector<AudioCapture::Block> blocks;
        {
            std::lock_guard lock(shared.data_mutex);
            blocks = shared.audio_data;
        }
        benchmark::DoNotOptimize(blocks.data());
    }
}
BENCHMARK(BM_StopCopyBlocks60s)->Unit(benchmark::kMillisecond);

void BM_WriteWavFile60s(benchmark::State& state) {
    const std::vector<float> samples = sine_block();
    SharedTake shared;
    while (shared.is_recording.load())
        callback_block(shared, 1, samples.data(), AudioCapture::FRAMES_PER_BUFFER);
    const QString path = QDir::temp().filePath(
        QStringLiteral("wh-bench-%1.wav").arg(QUuid::createUuid().toString(QUuid::Id128)));
    for (auto _ : state) {
        const QString failure = wh::write_wav_file(path, shared.audio_data);
        if (!failure.isEmpty()) state.SkipWithError(failure.toStdString().c_str());
    }
    QFile::remove(path);
}
BENCHMARK(BM_WriteWavFile60s)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    wh::bench::keep_log_lines_off_the_figures();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
