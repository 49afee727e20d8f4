/* A virtual microphone for the audio tests: an ALSA capture plugin that plays a raw file of
 * 32-bit float little-endian mono samples at 44100 Hz into a capture stream.
 *
 * Configuration (ALSA_CONFIG_PATH of the test):
 *   pcm_type.wh_test_mic { lib "/abs/libasound_module_pcm_wh_test_mic.so" }
 *   pcm.!default {
 *     type wh_test_mic
 *     infile "/abs/speech_f32.raw"   # optional: without it the microphone records silence
 *     paced true                     # deliver in real time (default) or as fast as read
 *     at_end "silence"               # "silence" (default) or "loop" once the file is used up
 *     stall false                    # true: the stream runs but never delivers a block
 *     fail "none"                    # "hw_params": opening a stream fails (listing still works)
 *   }
 *
 * Capture only; reading is through snd_pcm_readi (RW interleaved access), so every transfer
 * is data the application really consumed.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

enum fail_mode { FAIL_NONE, FAIL_HW_PARAMS };

typedef struct {
    snd_pcm_ioplug_t io;
    float* samples;
    size_t sample_count;
    size_t file_pos; /* next sample of the file to deliver */
    int paced;
    int loop;
    int stall;
    enum fail_mode fail;
    int fd;                    /* timerfd (paced) or an always-readable eventfd */
    struct timespec start;     /* when the stream started */
    snd_pcm_uframes_t consumed; /* frames read by the application since prepare */
    int running;
} test_mic_t;

static double seconds_since(const struct timespec* t0) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - t0->tv_sec) + (double)(now.tv_nsec - t0->tv_nsec) / 1e9;
}

/* Frames the "hardware" has captured so far, never more than the buffer can hold. */
static snd_pcm_uframes_t captured_frames(test_mic_t* mic) {
    snd_pcm_uframes_t limit = mic->consumed + mic->io.buffer_size - 1;
    if (!mic->running || mic->stall) return mic->consumed;
    if (!mic->paced) return limit;
    double elapsed = seconds_since(&mic->start) * (double)mic->io.rate;
    snd_pcm_uframes_t frames = (snd_pcm_uframes_t)elapsed;
    return frames < limit ? frames : limit;
}

static int mic_start(snd_pcm_ioplug_t* io) {
    test_mic_t* mic = io->private_data;
    clock_gettime(CLOCK_MONOTONIC, &mic->start);
    mic->running = 1;
    if (mic->paced) {
        long period_ns = (long)((double)io->period_size * 1e9 / (double)io->rate);
        struct itimerspec spec;
        memset(&spec, 0, sizeof spec);
        spec.it_interval.tv_sec = period_ns / 1000000000L;
        spec.it_interval.tv_nsec = period_ns % 1000000000L;
        spec.it_value = spec.it_interval;
        timerfd_settime(mic->fd, 0, &spec, NULL);
    }
    return 0;
}

static int mic_stop(snd_pcm_ioplug_t* io) {
    test_mic_t* mic = io->private_data;
    mic->running = 0;
    if (mic->paced) {
        struct itimerspec spec;
        memset(&spec, 0, sizeof spec);
        timerfd_settime(mic->fd, 0, &spec, NULL);
    }
    return 0;
}

static snd_pcm_sframes_t mic_pointer(snd_pcm_ioplug_t* io) {
    test_mic_t* mic = io->private_data;
    return (snd_pcm_sframes_t)(captured_frames(mic) % io->buffer_size);
}

static snd_pcm_sframes_t mic_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                      snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    test_mic_t* mic = io->private_data;
    char* base = (char*)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
    unsigned step = areas[0].step / 8;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        float value = 0.0f;
        if (mic->sample_count > 0) {
            if (mic->file_pos >= mic->sample_count && mic->loop) mic->file_pos = 0;
            if (mic->file_pos < mic->sample_count) value = mic->samples[mic->file_pos++];
        }
        memcpy(base + i * step, &value, sizeof value);
    }
    mic->consumed += size;
    return (snd_pcm_sframes_t)size;
}

static int mic_prepare(snd_pcm_ioplug_t* io) {
    test_mic_t* mic = io->private_data;
    mic->consumed = 0;
    return 0;
}

static int mic_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* params) {
    (void)params;
    test_mic_t* mic = io->private_data;
    return mic->fail == FAIL_HW_PARAMS ? -EIO : 0;
}

static int mic_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                            unsigned short* revents) {
    test_mic_t* mic = io->private_data;
    (void)pfd;
    (void)nfds;
    if (mic->paced) {
        uint64_t ticks;
        while (read(mic->fd, &ticks, sizeof ticks) > 0) {
        }
    }
    snd_pcm_uframes_t avail = captured_frames(mic) - mic->consumed;
    *revents = avail >= io->period_size ? POLLIN : 0;
    return 0;
}

static int mic_close(snd_pcm_ioplug_t* io) {
    test_mic_t* mic = io->private_data;
    if (mic->fd >= 0) close(mic->fd);
    free(mic->samples);
    free(mic);
    return 0;
}

static const snd_pcm_ioplug_callback_t mic_callbacks = {
    .start = mic_start,
    .stop = mic_stop,
    .pointer = mic_pointer,
    .transfer = mic_transfer,
    .close = mic_close,
    .hw_params = mic_hw_params,
    .prepare = mic_prepare,
    .poll_revents = mic_poll_revents,
};

static int load_samples(test_mic_t* mic, const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) return -ENOENT;
    fseek(file, 0, SEEK_END);
    long bytes = ftell(file);
    fseek(file, 0, SEEK_SET);
    if (bytes < 0) {
        fclose(file);
        return -EIO;
    }
    mic->sample_count = (size_t)bytes / sizeof(float);
    mic->samples = malloc(mic->sample_count * sizeof(float) + 1);
    if (!mic->samples) {
        fclose(file);
        return -ENOMEM;
    }
    size_t got = fread(mic->samples, sizeof(float), mic->sample_count, file);
    fclose(file);
    mic->sample_count = got;
    return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(wh_test_mic) {
    (void)root;
    const char* infile = NULL;
    int paced = 1, loop = 0, stall = 0;
    enum fail_mode fail = FAIL_NONE;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
            continue;
        if (strcmp(id, "infile") == 0) {
            if (snd_config_get_string(n, &infile) < 0) return -EINVAL;
        } else if (strcmp(id, "paced") == 0) {
            paced = snd_config_get_bool(n);
            if (paced < 0) return -EINVAL;
        } else if (strcmp(id, "stall") == 0) {
            stall = snd_config_get_bool(n);
            if (stall < 0) return -EINVAL;
        } else if (strcmp(id, "at_end") == 0) {
            const char* value;
            if (snd_config_get_string(n, &value) < 0) return -EINVAL;
            loop = strcmp(value, "loop") == 0;
        } else if (strcmp(id, "fail") == 0) {
            const char* value;
            if (snd_config_get_string(n, &value) < 0) return -EINVAL;
            fail = strcmp(value, "hw_params") == 0 ? FAIL_HW_PARAMS : FAIL_NONE;
        } else {
            SNDERR("Unknown field %s", id);
            return -EINVAL;
        }
    }
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    /* Tests may switch the pacing of the streams opened from now on without a new
       configuration (PortAudio reads the configuration only when it starts). */
    const char* pace_override = getenv("WH_TEST_MIC_PACED");
    if (pace_override && *pace_override) paced = strcmp(pace_override, "0") != 0;

    test_mic_t* mic = calloc(1, sizeof *mic);
    if (!mic) return -ENOMEM;
    mic->paced = paced;
    mic->loop = loop;
    mic->stall = stall;
    mic->fail = fail;
    int err = infile ? load_samples(mic, infile) : 0;
    if (err < 0) {
        free(mic);
        return err;
    }
    mic->fd = paced ? timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)
                    : eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    if (mic->fd < 0) {
        free(mic->samples);
        free(mic);
        return -errno;
    }

    mic->io.version = SND_PCM_IOPLUG_VERSION;
    mic->io.name = "Wrenhollow test microphone";
    mic->io.callback = &mic_callbacks;
    mic->io.private_data = mic;
    mic->io.poll_fd = mic->fd;
    mic->io.poll_events = POLLIN;
    mic->io.mmap_rw = 0;
    err = snd_pcm_ioplug_create(&mic->io, name, stream, mode);
    if (err < 0) {
        close(mic->fd);
        free(mic->samples);
        free(mic);
        return err;
    }

    static const unsigned int access_list[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int format_list[] = {SND_PCM_FORMAT_FLOAT_LE};
    snd_pcm_ioplug_set_param_list(&mic->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access_list);
    snd_pcm_ioplug_set_param_list(&mic->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format_list);
    snd_pcm_ioplug_set_param_minmax(&mic->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1);
    snd_pcm_ioplug_set_param_minmax(&mic->io, SND_PCM_IOPLUG_HW_RATE, 44100, 44100);
    snd_pcm_ioplug_set_param_minmax(&mic->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 64 * 1024);
    snd_pcm_ioplug_set_param_minmax(&mic->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);

    *pcmp = mic->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(wh_test_mic);
