// The sound card's firmware, written as native code: a store of sample
// memory, a command queue fed by the machine's program, an event queue read
// back by it, and everything that makes sound on the card (SID tunes, 22 note
// voices on the two SIDs and the wavetable chip, tone generators, the boot
// sound), mixed into one 48 kHz stereo stream of 16-bit samples. It touches
// the hardware only through its SoundFwPort and runs one sample at a time on
// the engine's clock. Owned by its sound engine, on the emulation thread.
//
// Card mode (the sound card): the firmware owns its store and talks to the
// host processor through three byte ports. Module mode (the backplane sound
// module): the store is the module's memory and a SoundFwHost carries
// commands, uploads and events.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cards/Dsp.h"
#include "cards/SidTune.h"
#include "cards/SoundFwBoot.h"
#include "cards/SoundFwModule.h"
#include "core/types.h"

namespace qze::emu {

class SoundFwHost;
class SoundFwPort;

class SoundFw {
public:
    static constexpr u8 CARD_TYPE = 163;
    static constexpr u32 RATE = 48'000;
    static constexpr u32 SAMPLES_PER_MS = RATE / 1000;
    static constexpr u32 STORE_UNIT = 0x10000;
    static constexpr u32 EVENT_QUEUE = 2048;
    static constexpr u32 COMMAND_BYTES = 1024;
    static constexpr u32 OUTPUT_VALUES = 96'000;
    static constexpr u32 COMMAND_LATENCY_US = 20;
    static constexpr u32 BOOT_DELAY_MS = 20;
    static constexpr u32 BUSES = 6;
    static constexpr u32 VOLUMES = 5;
    static constexpr u32 STREAMS = 2;
    static constexpr u32 TRACKS = 8;
    static constexpr u32 SONG_QUEUE = 32;
    static constexpr u32 STREAM_THRESHOLD = 32'768;  // free ring bytes that ask for data
    static constexpr u32 MIN_PCM_RATE = 8'000;

    static constexpr u32 VOICES = 22;
    static constexpr u32 SID_VOICES = 6;
    static constexpr u32 INSTRUMENTS = 256;
    static constexpr u32 MAX_STEPS = 16;
    static constexpr u32 STEP_BYTES = 13;
    static constexpr u32 WAVE_INSTRUMENT_BYTES = 11;
    static constexpr u32 WAVE_PAGES = 512;
    static constexpr u32 BOOT_PAGES = 320;  // the boot sound's part of wave RAM
    static constexpr u32 MAX_RESIDENT = 32'768;

    // Reply statuses, shared with the backplane modules.
    enum : u8 {
        OK = 0,
        NO_COMMAND = 1,
        BAD_ARGUMENT = 2,
        ABSENT = 3,
        NO_ROOM = 4,
        BUSY = 5,
        BAD_DATA = 6,
        UPLOAD_STATE = 7,
        WRONG_STATE = 8,
        BAD_BLOB = 11,
        NO_OBJECT = 65,
    };

    // Span kinds: the command types that fill them, which double as the
    // upload's type letter (' ' tune, '0' sample, '2' batch, '@' song, 'Q' stream).
    enum : u8 {
        KIND_BLOB = 13,
        KIND_TUNE = 32,
        KIND_SAMPLE = 48,
        KIND_BATCH = 50,
        KIND_SONG = 64,
        KIND_STREAM = 81,
    };

    enum : u8 {
        EV_UPLOAD_DONE = 16,
        EV_BLOB_INSTALLED = 17,
        EV_TUNE_STARTED = 32,
        EV_TUNE_STALLED = 33,
        EV_CARD_STOPPED = 34,
        EV_TUNE_ENDED = 35,
        EV_NOTE_ENDED = 48,
        EV_NOTE_TAKEN = 49,
        EV_SONG_MARKER = 64,
        EV_SONG_LOW_WATER = 65,
        EV_SONG_ENDED = 66,
        EV_STREAM_WANTS_DATA = 80,
        EV_STREAM_DRY = 81,
        EV_STREAM_RESUMED = 82,
        EV_STREAM_CHAINED = 83,
        EV_STREAM_ENDED = 84,
        EV_TONE_ENDED = 96,
    };

    // Tune player states.
    enum : u8 {
        TUNE_IDLE = 0,
        TUNE_STARTING = 1,  // waiting for the first play call
        TUNE_PLAYING = 2,
        TUNE_PAUSED = 3,
        TUNE_STALLED = 4,
        TUNE_CRASHED = 5,
        TUNE_FINISHED = 6,
    };

    // Stream states (3 is what the status command reports while paused).
    enum : u8 {
        STREAM_CLOSED = 0,
        STREAM_BUFFERING = 1,
        STREAM_PLAYING = 2,
        STREAM_PAUSED = 3,
        STREAM_STARVED = 4,
        STREAM_ENDED = 5,
        STREAM_RATE_TOO_HIGH = 128,
        STREAM_UNDECODABLE = 129,
    };
    enum : u8 { FORMAT_PCM = 0, FORMAT_MP3 = 1 };
    // PCM flags.
    enum : u8 { PCM_STEREO = 0x01, PCM_16BIT = 0x02 };

    // Song player states, and the kinds of song tracks and events.
    enum : u8 { SONG_STOPPED = 0, SONG_PLAYING = 1, SONG_PAUSED = 2 };
    enum : u8 { TRACK_SID = 0, TRACK_WAVE = 1, TRACK_TONE = 2 };
    enum : u8 { SONG_NOTE = 0, SONG_FREQUENCY = 1, SONG_REST = 2, SONG_PARAMS = 3, SONG_VOLUME = 4, SONG_MARKER = 5 };

    // Voice states.
    enum : u8 { VOICE_FREE = 0, VOICE_NOTE = 1, VOICE_HELD = 2 };
    // Instrument types.
    enum : u8 { INSTRUMENT_SID = 0, INSTRUMENT_WAVE = 1, INSTRUMENT_EMPTY = 255 };
    // Note kinds.
    enum : u8 { NOTE_ANY = 0, NOTE_SID = 1, NOTE_WAVE = 2 };

    struct Span {
        bool used = false;
        u64 offset = 0;
        u64 length = 0;
        u32 crc = 0;
        bool pending = false;  // an upload into it has begun and not finished
    };

    struct Command {
        std::vector<u8> bytes;  // the whole frame
        u64 due = 0;
        u8 framing = 0;
    };

    struct Transfer {
        bool active = false;
        u8 kind = 0;
        u8 tag = 0;
        u8 index = 0;
        u32 total = 0;
        u32 expected = 0;
        u32 crc = 0xFFFFFFFFu;
        Span* target = nullptr;
        bool completing = false;  // the last byte arrived; finish_transfer is due
    };

    struct TunePlayer {
        u8 state = TUNE_IDLE;
        u8 slot = 0;
        u8 chips = 0;  // bit 0 SID 0, bit 1 SID 1
        u8 paused_state = 0;
        bool ntsc = false;
        bool has_play = false;
        bool started = false;
        u16 song = 0;
        u32 ms_played = 0;
        u32 duration_ms = 0;
        u32 fade_ms = 0;
        u32 stall_ms = 0;
        u64 play_calls = 0;
        u8 model = 1;  // 1 = 6581, 2 = 8580
    };

    struct Voice {
        u8 state = VOICE_FREE;
        u8 handle = 0;
        u8 instrument = 0;
        u8 priority = 0;
        u64 order = 0;
        u32 step = 0;
        u32 countdown = 0;
        // Signed, so that a downward slide past 0 sounds as silence instead of wrapping.
        i64 frequency = 0;  // 1/16 Hz
        double pitch = 1.0;
        u32 pulse = 0;
        i32 sample = -1;
        u8 volume = 0;
        u8 pan = 128;
        u32 elapsed = 0;
        u32 attack = 0;
        u32 hold = 0;
        u32 release = 0;
        bool releasing = false;
        u32 release_elapsed = 0;
        bool loop = false;
    };

    struct Instrument {
        static constexpr u32 MAX_BYTES = MAX_STEPS * STEP_BYTES + 2;
        u8 type = INSTRUMENT_EMPTY;
        u32 length = 0;
        std::array<u8, MAX_BYTES> bytes{};
    };

    struct Sample {
        u32 rate = 0;
        u32 loop_start = 0;
        u32 loop_end = 0;  // 0 = no loop
        u8 flags = 0;      // bit 0 signed data, bit 1 keep zero bytes
        bool ready = false;
        i32 page = -1;  // wave RAM page of the resident copy, -1 none
        u8 shift = 0;   // the copy is 256 << shift bytes
        u64 last_use = 0;
    };

    // The MP3 framer and decoder of one stream (SoundFwMp3.h).
    struct Mp3;

    // A PCM or MP3 stream playing from its ring in the store.
    struct Stream {
        Span ring;
        Span upload;
        u64 read = 0;   // byte counts; the ring offset is the count mod the ring size
        u64 write = 0;
        u64 upload_start = 0;  // the write position when the current upload began
        bool data_ended = false;
        bool end_after_upload = false;

        u8 state = STREAM_CLOSED;
        bool open = false;
        bool paused = false;
        bool requested = false;  // event 80 sent since the last upload
        bool waiting = false;    // for the stream chained before it
        bool starved = false;
        u64 silent_now = 0;  // silent frames in the current starvation
        u8 format = FORMAT_PCM;
        u8 pcm_flags = 0;
        u32 pcm_rate = 0;
        u32 request_threshold = 32'768;  // bytes of free ring
        u32 start_reserve = 500;         // ms
        i32 next = -1;
        u64 frames = 0;
        u64 silent = 0;
        u16 starvations = 0;
        u16 bit_rate = 0;  // kbps
        u64 phase = 0;     // in 1/48,000
        std::array<std::int16_t, 2> previous{};
        std::array<std::int16_t, 2> current{};
        std::shared_ptr<Mp3> mp3;
        u32 reserve = 0;  // ms, as last reported by event 80
        bool reserve_low = false;
        u32 requests = 0;
        u32 uploads = 0;
    };

    using TrackParams = std::array<u8, 8>;

    struct SongEvent {
        u8 kind = 0;
        u8 track = 0;
        u32 frequency = 0;  // 1/16 Hz
        u32 delta = 0;      // us
        u32 duration = 0;   // us
        u8 value = 0;       // volume or marker
        TrackParams params{};
    };

    struct SongSlot {
        u8 mask = 0;
        std::array<TrackParams, TRACKS> params{};
        std::vector<SongEvent> events;
        std::array<u32, TRACKS> notes{};  // notes and rests per track
        bool parsed = false;
    };

    struct QueuedSong {
        u16 slot = 0;
        bool free_when_done = false;
    };

    struct SongPlayer {
        u8 state = SONG_STOPPED;
        i32 current = -1;
        bool free_when_done = false;
        std::deque<QueuedSong> queue;
        bool started = false;
        u64 start_us = 0;
        u64 pause_us = 0;
        u32 low_water = 0;  // 0 = off
    };

    struct Track {
        i32 voice = -1;
        bool tone = false;
        TrackParams params{};
        u8 volume = 255;
        std::vector<u32> events;  // indices into the song's events
        u64 next = 0;
        u64 next_time = 0;  // us
        u64 off_time = 0;   // us
        bool pending = false;
        bool done = false;
        bool was_running = false;
        u32 notes_left = 0;
    };

    struct Tone {
        u64 remaining = 0;  // samples; 0 = off
        double phase = 0;
        double step = 0;
        float amplitude = 0;
    };

    struct SongTone {
        bool on = false;
        double phase = 0;
        double step = 0;
        float amplitude = 0;
    };

    struct BootPlayer {
        bool on = false;
        u64 start_ms = 0;
        u32 steps = 0;
        u8 sub_step = 0;
        bool frozen = false;
        u8 active = 0;  // voice mask
        u16 frame = 0;
        std::array<std::int16_t, BootSound::VOICES> frequency{};
        std::array<std::int16_t, BootSound::VOICES> left{};  // 8.8 fixed point
        std::array<std::int16_t, BootSound::VOICES> right{};
        std::array<std::int16_t, BootSound::VOICES> frequency_slide{};
        std::array<std::int16_t, BootSound::VOICES> left_slide{};
        std::array<std::int16_t, BootSound::VOICES> right_slide{};
    };

    struct Bank {
        bool valid = false;
        u8 major = 0;
        u8 minor = 0;
        u8 spare = 0;
        u16 build = 0;
    };

    struct BlobCheck {
        u8 status = BAD_BLOB;
        u8 major = 0;
        u8 minor = 0;
        u16 build = 0;
    };

    struct Installation {
        u32 countdown = 0;  // ms; 0 = none pending
        BlobCheck check;
        u8 bank = 0;
    };

    struct Allocation {
        i32 voice = -1;
        bool displaced = false;  // a playing note was taken
        u8 handle = 0;
        u8 instrument = 0;
    };

    // Card mode: a store of units x 64 KB.
    SoundFw(SoundFwPort& port, u32 units);
    // Module mode: the store is the module's memory.
    SoundFw(SoundFwPort& port, u8* memory, u64 size, SoundFwHost& host);
    SoundFw(const SoundFw&) = delete;
    SoundFw& operator=(const SoundFw&) = delete;

    // Clock.
    void run(u64 samples);
    // Tests: every sample mixed in full, even at rest.
    void set_full_path(bool on) { full_path_ = on; }
    void tick();
    u64 samples_to_next_event() const;
    // Samples until the earliest one in which the firmware may post an event:
    // the next event, or the very next sample while something plays that can
    // post from inside one.
    u64 samples_to_next_post() const;

    // Card-mode byte ports. phase: millionths of a sample since the last one.
    bool write_command_byte(u8 byte, u32 phase);
    u8 read_event_byte();
    bool write_data_byte(u8 byte);

    // Commands and events.
    static int command_length(u8 type);  // -1 any length up to 253, -2 no such command
    static u32 reply_size(u8 type);
    void execute(std::span<const u8> frame);
    void post_event(u8 type, u8 tag, std::span<const u8> payload);
    void reply(u8 tag, u8 status, std::span<const u8> payload);
    void set_reply_capture(bool on);
    u8 captured_status() const { return captured_status_; }
    const std::vector<u8>& captured_reply() const { return captured_reply_; }

    void take_output(std::vector<std::int16_t>& out);

    void reset();
    void soft_reset();
    void stop_all();
    void clear_slots();
    void reset_mixer();
    u8 status_byte() const { return 255; }

    // Mixer.
    void start_tone(u32 hz, u32 ms, u8 volume);
    // Every decoded stream frame, at the stream's own rate, also goes to the capture buffer.
    void set_stream_capture(bool on) { stream_capture_ = on; }
    void set_volume(u32 bus, u8 level) { volumes_[bus] = level; }
    void set_gains(u8 left, u8 right) {
        gain_left_ = left;
        gain_right_ = right;
    }
    // Source 0-5 a bus, 6 or more the final mix.
    void set_capture(bool on, u8 source) {
        capture_on_ = on;
        capture_source_ = source;
    }
    std::vector<std::int16_t>& capture() { return capture_; }
    // Where the hardware hands over what the SID card made before a change.
    std::vector<u32>& sid_input() { return sid_in_; }

    // Store and uploads.
    Span* span_of(u8 kind, u8 index);
    const Span* span_of(u8 kind, u8 index) const;
    // First fit; the ignored span's place counts as free.
    bool find_store_space(u64 size, u64& offset, const Span* ignore = nullptr) const;
    u64 store_free() const;
    u8 check_upload(u64 size, const Span& span) const;
    u8 begin_upload(u8 kind, u8 tag, u8 index, u32 size, Span& span);
    void cancel_transfer();
    void finish_transfer();

    // SID tunes.
    u8 load_tune(std::span<const u8> file, u32 song, std::string& error);
    u8 play_song(u32 song, std::string& error);
    // Payload: slot, song, flags, duration ms u32, fade ms u16.
    u8 start_tune(std::span<const u8> payload);
    void stop_sid_tune();
    void end_sid_tune(u8 state);
    void clear_tune(u8 slot);
    u8 pause_tune();
    u8 resume_tune();

    // Voices, instruments and samples.
    // Payload: instrument, volume, pan, priority, cents s16, kind.
    u8 play_note(std::span<const u8> payload, u8& handle);
    Allocation allocate_voice(bool sid, u8 priority);
    void release_voice(u32 voice, bool post);
    void key_off(u32 voice);
    void release_sid_voices(u8 chips);
    bool define_instrument(u8 slot, u8 type, std::span<const u8> bytes);
    bool load_sample(u32 slot);
    void start_wave_voice(u32 voice, u32 sample, u64 rate);
    void set_wave_volume(u32 voice, u32 level);
    void start_sid_step(u32 voice);
    void set_sid_frequency(u32 voice, i64 frequency);
    u32 resident_samples() const;

    // Streams. Payload of open: stream, format, rate u16, PCM flags, request threshold u24, start reserve u16.
    u8 open_stream(std::span<const u8> payload);
    void close_stream(u32 stream);
    void reset_stream_decoder(u32 stream);
    u32 stream_buffered(u32 stream) const;
    // Adds the stream's next output sample to the pair; the stream that played it (another when chained).
    u32 stream_sample(u32 stream, std::array<float, 2>& pair);
    // The stream's next frame; a chained stream that takes over becomes the stream.
    bool next_stream_frame(u32& stream, std::array<std::int16_t, 2>& frame);
    void watch_streams();
    // The length of the MPEG audio Layer III frame with this header, or 0.
    static u32 mp3_frame_length(const u8* header);
    // Commands 81-88: the status, and the reply payload of 87.
    u8 stream_command(u8 type, u8 tag, std::span<const u8> payload, std::vector<u8>& reply);
    u32 underruns() const { return underruns_; }

    // Song player.
    u8 parse_song(u32 slot);
    // Command 65: mode bit 0 queues behind a song playing, bit 1 frees the slot at its end.
    u8 play_song_command(u32 slot, u8 mode);
    // Whether every wave sample the song's tracks and parameter events name is there.
    bool song_samples_present(u32 slot) const;
    u8 start_song(u32 slot, bool free_when_done);
    void stop_song();
    void sequencer_tick();
    u8 pause_song();
    u8 resume_song();
    u32 queued_notes(u32 track) const;
    u32 queued_total() const;
    void set_low_water(u32 mark) { song_.low_water = mark; }
    const SongPlayer& song_player() const { return song_; }
    const SongSlot& song(u32 slot) const { return songs_[slot]; }
    const Track& track(u32 t) const { return tracks_[t]; }

    // Boot sound and update blob.
    void start_boot_sound(const BootSound& record, const u8* image);
    void stop_boot_sound();
    BlobCheck check_update_blob() const;
    u8 install_update_blob();

    // Module mode: objects, uploads, resets and the MOD player (SoundFwModule.cpp).
    enum : u8 { EV_MOD_POSITION = 128, EV_MOD_ENDED = 129 };
    SoundFwModule& module() { return module_; }
    const SoundFwModule& module() const { return module_; }
    const SoundFwObject* module_object(u16 id) const;
    // The first free slot of an object kind (tunes up to 254); -1 when none.
    i32 free_slot(u8 kind) const;
    // The object id slot i of a kind was loaded from (streams: 0-1); 0 when none.
    u16 slot_object(u8 kind, u32 slot) const;
    // The sample slot of a sample object; -1 when the id names none.
    i32 sample_slot_of(u16 id) const;
    u8 upload_object(u16 id, u32 length, u8 kind, u16 slot);
    void upload_done(u8 type, u16 id, u8& status, std::vector<u8>& extra);
    void begin_batch(u8 first, u32 length);
    // Forgets the object, then has the module remove it.
    void remove_object(u16 id);
    void forget_object(u16 id);
    u8 object_busy(u16 id) const;
    u32 object_length(u16 id, u32 stored) const;
    void module_abort();
    void module_reset();
    void module_soft_reset();
    // Command 80's payload: opens a stream over a new ring object.
    u8 open_stream_object(std::span<const u8> payload, u8 tag);
    // Command 81's payload: a stream upload into the ring object's stream.
    u8 stream_data(u16 id, u32 count);
    void start_mod(u16 id, u8 position, u8 options, u8 separation, u32 duration_ms, u32 fade_ms, u8 tag);
    void stop_mod();
    void play_boot_object(u16 id);

    // State.
    bool module_mode() const { return host_ != nullptr; }
    u64 clock() const { return clock_; }
    bool ready() const { return ready_; }
    u64 bytes_held() const { return bytes_held_; }
    bool queue_full() const { return queue_full_; }
    u8 last_framing() const { return last_framing_; }
    u32 events_waiting() const { return event_count_; }
    u32 dropped_events() const { return dropped_; }
    void clear_dropped_events() { dropped_ = 0; }
    u8 event_mask() const { return event_mask_; }
    void set_event_mask(u8 mask) { event_mask_ = mask; }
    const std::deque<Command>& commands() const { return commands_; }
    // One-shot flags the card's status register collects.
    bool ready_status() const { return ready_status_; }
    bool upload_done() const { return upload_done_; }
    bool queue_room() const { return queue_room_; }
    void clear_signals() { ready_status_ = upload_done_ = queue_room_ = false; }

    u8* store() { return store_; }
    u64 store_length() const { return store_length_; }
    u32 store_units() const { return static_cast<u32>(store_length_ / STORE_UNIT); }
    const Transfer& transfer() const { return transfer_; }
    Span& tune_span(u32 slot) { return tune_spans_[slot]; }
    const std::optional<SidTune>& tune(u32 slot) const { return tunes_[slot]; }
    u32 tune_slots() const { return static_cast<u32>(tunes_.size()); }
    u8 reserved_tune_slot() const { return static_cast<u8>(tunes_.size() - 1); }
    const TunePlayer& tune_player() const { return player_; }
    Stream& stream(u32 n) { return streams_[n]; }
    const Stream& stream(u32 n) const { return streams_[n]; }

    const Voice& voice(u32 n) const { return voices_[n]; }
    const Instrument& instrument(u32 slot) const { return instruments_[slot]; }
    Sample& sample(u32 slot) { return samples_[slot]; }
    Span& sample_span(u32 slot) { return sample_spans_[slot]; }
    u32 sample_slots() const { return static_cast<u32>(samples_.size()); }
    bool page_used(u32 page) const { return pages_[page]; }
    bool sample_mode() const { return sample_mode_; }

    const BootPlayer& boot_player() const { return boot_; }
    bool boot_playing() const { return boot_.on; }
    const Bank& running_bank() const { return banks_[running_bank_]; }
    u8 running_bank_number() const { return running_bank_; }
    const Installation& installation() const { return install_; }

    u8 volume(u32 bus) const { return volumes_[bus]; }
    Equaliser& equaliser() { return equaliser_; }
    Analyser& analyser() { return analyser_; }

private:
    SoundFw(SoundFwPort& port, SoundFwHost* host);
    void size_tables(u32 tunes, u32 samples, u32 songs);

    // Commands and events.
    bool run_next_command();
    u8 run_command(u8 type, u8 tag, const u8* payload, u32 length, std::vector<u8>& out);
    void identify(std::vector<u8>& out) const;
    u8 abort_upload(std::vector<u8>& out);
    u8 begin_tune_upload(u8 tag, const u8* payload);
    void tune_status(std::vector<u8>& out);
    u8 tune_info(u8 slot, std::vector<u8>& out) const;
    u8 begin_sample_upload(u8 tag, const u8* payload);
    u8 clear(u8 what);
    u8 begin_song_upload(u8 tag, const u8* payload);
    bool song_queued(u32 slot) const;
    void song_status(std::vector<u8>& out) const;
    const Span* command_target(const Command& command) const;
    Command take_command(std::deque<Command>::iterator it);
    void push_event_bytes(std::span<const u8> bytes);
    u64 queued_reply_bytes() const;
    void housekeeping();

    // Rest: whether nothing plays or runs but what mixes the same sample
    // over and over once it has settled, and those samples made over again.
    bool at_rest() const;
    std::array<u32, 8> mixer_filters() const;
    bool mix_settled(const std::array<u32, 8>& before) const;
    void repeat_sample(u64 samples);

    // Mixer.
    void mix_sample();
    void mix_sid(std::array<float, 2>& sample);
    void push_output(std::int16_t left, std::int16_t right, u64 pairs = 1);
    static double square(double& phase, double step);

    // Store.
    template <typename Visit>
    void for_each_placed_span(Visit&& visit) const;
    void finish_tune_upload(u8 slot, std::vector<u8>& payload);
    void finish_sample_upload(u8 slot);
    u8 finish_batch_upload(u8 first, std::vector<u8>& payload);
    u8 start_tune(std::span<const u8> payload, std::string* error);
    void watch_tune();

    // Voices.
    i32 instrument_sample(u8 slot) const;
    bool voice_available(u32 voice) const;
    u8 wave_group(u32 voice) const { return voices_[voice].state == VOICE_HELD ? 32 : 0; }
    // Both oscillators of a wave voice set running in the voice's mode.
    void run_wave_voice(u32 voice);
    bool wave_voice_running(u32 voice);
    void voice_tick();
    void sid_voice_tick(u32 voice);
    void wave_voice_tick(u32 voice);
    void evict(Sample& sample);
    bool place_sample(u32 slot);
    u8 wave_byte(const Sample& sample, u8 byte) const;

    // Streams.
    void restart_stream(u32 stream, bool keep_rate);
    // Closes the stream and takes the settings; with a ring it opens over it, decoder reset.
    void set_up_stream(u32 stream, u8 format, u8 flags, u32 rate, u32 threshold, u32 reserve, const Span* ring);
    bool stream_uploading(u32 stream) const;
    void unchain(u32 stream);
    // The free ring bytes at which the stream asks for data.
    static u64 request_room(const Stream& stream);
    bool pcm_frame(Stream& stream, std::array<std::int16_t, 2>& frame);

    // Song player.
    void run_song_event(u32 track, const SongEvent& event, u64 time);
    void gate_track(u32 track, bool on);
    void apply_track_params(u32 track, const TrackParams& params);
    void song_note(u32 track, u32 frequency);
    void count_song_note(u32 track);
    i32 song_sample(const TrackParams& params) const;
    u64 now_us() const { return clock_ * 125 / 6; }
    void forget_song(u32 slot);

    // Boot sound and update blob.
    void boot_sound_tick();
    void boot_sound_frame();
    void boot_sound_note(u32 voice, u32 k);
    void boot_sound_voice(u32 voice);
    void boot_sound_gate(u32 voice, u8 halt);
    void boot_restart_pair(u8 oscillator);
    void halt_boot_oscillators();
    void boot_timer();
    void install_tick();

    // Module mode.
    void module_event(u8 type, u8 tag, std::span<const u8> payload);
    void forget_sample(u32 slot);
    void stream_upload_done(u16 id, u8 status);
    void mix_mod(std::array<float, 2>& bus);

    SoundFwPort& port_;
    SoundFwHost* host_ = nullptr;

    // Store.
    std::vector<u8> owned_store_;
    u8* store_ = nullptr;
    u64 store_length_ = 0;

    // Clock.
    u64 clock_ = 0;
    bool ready_ = false;
    u64 ready_deadline_ = 0;
    bool ready_status_ = false;
    bool upload_done_ = false;
    bool queue_room_ = false;

    // Command queue.
    std::deque<Command> commands_;
    std::vector<u8> assembly_;
    u64 bytes_held_ = 0;
    bool queue_full_ = false;
    u8 last_framing_ = 0;
    u64 reply_budget_ = 0;

    // Event queue.
    std::array<u8, EVENT_QUEUE> events_{};
    u32 event_head_ = 0;
    u32 event_count_ = 0;
    u8 event_mask_ = 255;
    u32 dropped_ = 0;

    Transfer transfer_;

    // Spans and slots.
    std::vector<Span> tune_spans_;
    std::vector<std::optional<SidTune>> tunes_;
    std::vector<Span> sample_spans_;
    std::vector<Sample> samples_;
    std::vector<Span> song_spans_;
    Span batch_span_;
    Span blob_span_;
    std::array<Stream, STREAMS> streams_{};
    u32 underruns_ = 0;
    bool stream_capture_ = false;

    std::vector<SongSlot> songs_;
    SongPlayer song_;
    std::array<Track, TRACKS> tracks_{};

    TunePlayer player_;

    // Voices, instruments and wave RAM.
    std::array<Voice, VOICES> voices_{};
    std::array<Instrument, INSTRUMENTS> instruments_{};
    u8 handle_counter_ = 1;
    u64 note_counter_ = 0;
    std::array<bool, WAVE_PAGES> pages_{};
    bool sample_mode_ = false;
    u64 use_counter_ = 0;

    // Tone generators.
    Tone tone_;
    SongTone song_tone_;

    // Mixer.
    std::array<u8, VOLUMES> volumes_{};
    u8 gain_left_ = 255;
    u8 gain_right_ = 255;
    std::array<std::int8_t, 11> eq_gains_{};
    bool eq_on_ = false;
    Equaliser equaliser_;
    Analyser analyser_;
    bool capture_on_ = false;
    u8 capture_source_ = 6;
    std::vector<std::int16_t> capture_;
    std::vector<u32> sid_in_;  // float bit patterns, interleaved stereo
    u64 sid_read_ = 0;
    u64 sid_phase_ = 0;
    std::array<float, 2> sid_previous_{};
    std::array<float, 2> sid_current_{};
    std::array<float, 2> hp_x_{};
    std::array<float, 2> hp_y_{};
    std::array<std::int16_t, 2> analysed_{};  // the last sample the analyser took
    bool full_path_ = false;

    // Output queue: a ring of interleaved left and right values.
    std::vector<std::int16_t> output_ = std::vector<std::int16_t>(OUTPUT_VALUES);
    u32 output_head_ = 0;
    u32 output_count_ = 0;

    // Reply capture (module mode).
    bool capture_reply_ = false;
    u8 captured_status_ = 0;
    std::vector<u8> captured_reply_;

    // Boot sound and firmware banks.
    BootSound boot_record_{};
    BootPlayer boot_;
    std::array<Bank, 2> banks_{};
    u8 running_bank_ = 0;
    u8 boot_bank_ = 0;
    Installation install_;

    SoundFwModule module_;
};

}  // namespace qze::emu
