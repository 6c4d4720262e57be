#pragma once
// The peer message set: `Packet` and the value types nested in it.
//
// Every variant struct lives in `core::packet` under its wire name, except the
// `MouseButton` variant, which is `packet::MouseButtonPacket` so that it does not hide the
// `core::MouseButton` enumeration it carries; it still travels and prints as "MouseButton".
//
// Each variant carries its wire index (`wire_kind`), its wire name (`name`), its field names in
// declaration order (`fields`), the fewest array elements a reader accepts (`min_len`) and
// `tie()`, which lists its members in declaration order for the codec. Default member
// values are the values a reader uses for fields that may be missing. Nested records carry
// the same, with `expecting`, the words a reader's failure uses for them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/edge.h"
#include "core/uuid.h"

namespace quillomare::core {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- nested enumerations

enum class StreamRole : std::uint8_t { Control = 0, Video = 1 };
enum class DialIntent : std::uint8_t { Manual = 0, Auto = 1, Recover = 2 };
// Index 2 is reserved on the wire and has no value here.
enum class ByeReason : std::uint8_t { UserDisconnected = 0, AutoConnectOff = 1 };

// A mouse button: one of five named buttons or a further button by number.
struct MouseButton {
    enum Tag : std::uint8_t { Left = 0, Right = 1, Middle = 2, Back = 3, Forward = 4, Other = 5 };
    Tag tag = Left;
    std::uint8_t number = 0;  // meaningful only for Other

    constexpr MouseButton() = default;
    constexpr MouseButton(Tag t) : tag(t) {}  // NOLINT: a named button converts implicitly
    static constexpr MouseButton other(std::uint8_t n) {
        MouseButton b(Other);
        b.number = n;
        return b;
    }
    friend constexpr bool operator==(const MouseButton& a, const MouseButton& b) {
        return a.tag == b.tag && (a.tag != Other || a.number == b.number);
    }
};

// What a transfer carries.
namespace transfer_kind {
struct Text {
    friend bool operator==(const Text&, const Text&) = default;
};
struct ImagePng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static constexpr std::string_view name = "ImagePng";
    static constexpr std::string_view expecting = "struct variant TransferKind::ImagePng";
    static constexpr std::array<std::string_view, 2> fields{"width", "height"};
    static constexpr std::size_t min_len = 2;
    auto tie() { return std::tie(width, height); }
    auto tie() const { return std::tie(width, height); }
    friend bool operator==(const ImagePng&, const ImagePng&) = default;
};
struct PulledFiles {
    std::uint64_t clip_seq = 0;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> dirs;
    static constexpr std::string_view name = "PulledFiles";
    static constexpr std::string_view expecting = "struct variant TransferKind::PulledFiles";
    static constexpr std::array<std::string_view, 4> fields{"clip_seq", "names", "sizes", "dirs"};
    static constexpr std::size_t min_len = 3;
    auto tie() { return std::tie(clip_seq, names, sizes, dirs); }
    auto tie() const { return std::tie(clip_seq, names, sizes, dirs); }
    friend bool operator==(const PulledFiles&, const PulledFiles&) = default;
};
struct DragFiles {
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> dirs;
    static constexpr std::string_view name = "DragFiles";
    static constexpr std::string_view expecting = "struct variant TransferKind::DragFiles";
    static constexpr std::array<std::string_view, 3> fields{"names", "sizes", "dirs"};
    static constexpr std::size_t min_len = 2;
    auto tie() { return std::tie(names, sizes, dirs); }
    auto tie() const { return std::tie(names, sizes, dirs); }
    friend bool operator==(const DragFiles&, const DragFiles&) = default;
};
}  // namespace transfer_kind

// Alternative index = wire index: Text 0, ImagePng 1, PulledFiles 2, DragFiles 3.
using TransferKind = std::variant<transfer_kind::Text, transfer_kind::ImagePng,
                                  transfer_kind::PulledFiles, transfer_kind::DragFiles>;

// ---------------------------------------------------------------- nested records

struct DesktopSize {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    static constexpr std::string_view name = "DesktopSize";
    static constexpr std::string_view expecting = "struct DesktopSize";
    static constexpr std::array<std::string_view, 2> fields{"w", "h"};
    static constexpr std::size_t min_len = 2;
    auto tie() { return std::tie(w, h); }
    auto tie() const { return std::tie(w, h); }
    friend bool operator==(const DesktopSize&, const DesktopSize&) = default;
};

struct LayoutPlace {
    Uuid uuid{};
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    static constexpr std::string_view name = "LayoutPlace";
    static constexpr std::string_view expecting = "struct LayoutPlace";
    static constexpr std::array<std::string_view, 5> fields{"uuid", "x", "y", "w", "h"};
    static constexpr std::size_t min_len = 5;
    auto tie() { return std::tie(uuid, x, y, w, h); }
    auto tie() const { return std::tie(uuid, x, y, w, h); }
    friend bool operator==(const LayoutPlace&, const LayoutPlace&) = default;
};

// ---------------------------------------------------------------- extended-display values

// The host's set-up phase as carried by `ExtendPhase.phase` (0..5; a reader takes 6+ as 0).
enum class SetupPhase : std::uint8_t {
    Starting = 0,
    CreatingDisplay = 1,
    WaitingForPermission = 2,
    InstallingDriver = 3,
    StartingCapture = 4,
    SendingFirstPicture = 5,
};
// "starting", "creating the display", ... ; a value above 5 reads as 0.
std::string_view setup_phase_text(std::uint8_t phase);

// Stream codec: the byte 1 (H.264) or 2 (HEVC); other bytes can arrive and are kept.
enum class VideoCodec : std::uint8_t { H264 = 1, Hevc = 2 };

// Link of a video connection as carried by `VideoStats.link`.
enum class LinkKind : std::uint8_t { Unknown = 0, Wired = 1, Wifi = 2 };
// "wired", "wifi", else "unknown".
std::string_view link_kind_text(std::uint8_t link);

// The receiver's screen as offered in `DisplayCatalog`.
struct DisplayMode {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint32_t scale_milli = 1000;
    std::uint32_t refresh_mhz = 60000;
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// ---------------------------------------------------------------- packet kinds

// The wire index of every variant. 42 is reserved and never produced.
enum class PacketKind : std::uint8_t {
    Hello = 0, Welcome = 1, Features = 2, Ping = 3, Pong = 4, Goodbye = 5, Bye = 6,
    MouseMove = 7, MouseWarp = 8, MouseButton = 9, Scroll = 10, KeyDown = 11, KeyUp = 12,
    KeyText = 13, InputHeld = 14,
    ClipboardText = 15, TransferOffer = 16, TransferAccept = 17, TransferReject = 18,
    TransferChunk = 19, TransferAck = 20, TransferDone = 21, TransferCancel = 22,
    FileDragStart = 23, ClipFilesOffer = 24, ClipFilesOfferPart = 25, ClipFilesPull = 26,
    ClipFilesPullNack = 27,
    EdgeEnter = 28, EdgeLeave = 29, EdgeHandoff = 30, DesktopChanged = 31, LayoutSync = 32,
    InputLockToggle = 33, Focus = 34, PointerHeld = 35, DiagRequest = 36, DiagReply = 37,
    ExtendStart = 38, ExtendStop = 39, ExtendState = 40, ExtendPhase = 41,
    ExtendPresent = 43, VideoFrame = 44, VideoConfig = 45, VideoNack = 46, VideoStats = 47,
    CursorPos = 48, CursorSprite = 49, DisplayCatalog = 50,
};
inline constexpr std::size_t kPacketSlots = 51;
inline constexpr std::uint8_t kReservedPacketSlot = 42;

// Optional fields: the trailing ones a packet may leave out.
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// The wire name of a kind ("Ping"); empty for the reserved slot or a value above 50.
std::string_view packet_kind_name(std::uint8_t wire_index);

// ---------------------------------------------------------------- the variants

namespace packet {

#define QM_TIE(...)                                       \
    auto tie() { return std::tie(__VA_ARGS__); }          \
    auto tie() const { return std::tie(__VA_ARGS__); }

struct Hello {
    std::string device_name;
    std::string os;
    std::string version;
    Uuid uuid{};
    std::vector<std::string> features;
    StreamRole role = StreamRole::Control;
    DialIntent intent = DialIntent::Manual;
    static constexpr PacketKind wire_kind = PacketKind::Hello;
    static constexpr std::string_view name = "Hello";
    static constexpr std::array<std::string_view, 7> fields{
        "device_name", "os", "version", "uuid", "features", "role", "intent"};
    static constexpr std::size_t min_len = 4;
    QM_TIE(device_name, os, version, uuid, features, role, intent)
    friend bool operator==(const Hello&, const Hello&) = default;
};

struct Welcome {
    std::string device_name;
    std::string os;
    std::string version;
    Uuid uuid{};
    std::vector<std::string> features;
    StreamRole role = StreamRole::Control;
    static constexpr PacketKind wire_kind = PacketKind::Welcome;
    static constexpr std::string_view name = "Welcome";
    static constexpr std::array<std::string_view, 6> fields{
        "device_name", "os", "version", "uuid", "features", "role"};
    static constexpr std::size_t min_len = 4;
    QM_TIE(device_name, os, version, uuid, features, role)
    friend bool operator==(const Welcome&, const Welcome&) = default;
};

struct Features {
    std::vector<std::string> features;
    static constexpr PacketKind wire_kind = PacketKind::Features;
    static constexpr std::string_view name = "Features";
    static constexpr std::array<std::string_view, 1> fields{"features"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(features)
    friend bool operator==(const Features&, const Features&) = default;
};

struct Ping {
    std::uint64_t seq = 0;
    std::uint64_t sent_at_ms = 0;
    static constexpr PacketKind wire_kind = PacketKind::Ping;
    static constexpr std::string_view name = "Ping";
    static constexpr std::array<std::string_view, 2> fields{"seq", "sent_at_ms"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(seq, sent_at_ms)
    friend bool operator==(const Ping&, const Ping&) = default;
};

struct Pong {
    std::uint64_t seq = 0;
    std::uint64_t sent_at_ms = 0;
    static constexpr PacketKind wire_kind = PacketKind::Pong;
    static constexpr std::string_view name = "Pong";
    static constexpr std::array<std::string_view, 2> fields{"seq", "sent_at_ms"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(seq, sent_at_ms)
    friend bool operator==(const Pong&, const Pong&) = default;
};

struct Goodbye {
    static constexpr PacketKind wire_kind = PacketKind::Goodbye;
    static constexpr std::string_view name = "Goodbye";
    static constexpr std::array<std::string_view, 0> fields{};
    static constexpr std::size_t min_len = 0;
    auto tie() const { return std::tuple<>(); }
    friend bool operator==(const Goodbye&, const Goodbye&) = default;
};

struct Bye {
    ByeReason reason = ByeReason::UserDisconnected;
    static constexpr PacketKind wire_kind = PacketKind::Bye;
    static constexpr std::string_view name = "Bye";
    static constexpr std::array<std::string_view, 1> fields{"reason"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(reason)
    friend bool operator==(const Bye&, const Bye&) = default;
};

// --- input

struct MouseMove {
    std::uint64_t seq = 0;
    double dx = 0.0;
    double dy = 0.0;
    static constexpr PacketKind wire_kind = PacketKind::MouseMove;
    static constexpr std::string_view name = "MouseMove";
    static constexpr std::array<std::string_view, 3> fields{"seq", "dx", "dy"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(seq, dx, dy)
    friend bool operator==(const MouseMove&, const MouseMove&) = default;
};

struct MouseWarp {
    std::uint64_t seq = 0;
    double x = 0.0;
    double y = 0.0;
    static constexpr PacketKind wire_kind = PacketKind::MouseWarp;
    static constexpr std::string_view name = "MouseWarp";
    static constexpr std::array<std::string_view, 3> fields{"seq", "x", "y"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(seq, x, y)
    friend bool operator==(const MouseWarp&, const MouseWarp&) = default;
};

// Wire name "MouseButton".
struct MouseButtonPacket {
    std::uint64_t seq = 0;
    core::MouseButton button{};
    bool pressed = false;
    std::uint8_t modifiers = 0;
    static constexpr PacketKind wire_kind = PacketKind::MouseButton;
    static constexpr std::string_view name = "MouseButton";
    static constexpr std::array<std::string_view, 4> fields{"seq", "button", "pressed", "modifiers"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(seq, button, pressed, modifiers)
    friend bool operator==(const MouseButtonPacket&, const MouseButtonPacket&) = default;
};

struct Scroll {
    std::uint64_t seq = 0;
    double dx = 0.0;
    double dy = 0.0;
    static constexpr PacketKind wire_kind = PacketKind::Scroll;
    static constexpr std::string_view name = "Scroll";
    static constexpr std::array<std::string_view, 3> fields{"seq", "dx", "dy"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(seq, dx, dy)
    friend bool operator==(const Scroll&, const Scroll&) = default;
};

struct KeyDown {
    std::uint64_t seq = 0;
    std::uint32_t keycode = 0;
    std::uint8_t modifiers = 0;
    static constexpr PacketKind wire_kind = PacketKind::KeyDown;
    static constexpr std::string_view name = "KeyDown";
    static constexpr std::array<std::string_view, 3> fields{"seq", "keycode", "modifiers"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(seq, keycode, modifiers)
    friend bool operator==(const KeyDown&, const KeyDown&) = default;
};

struct KeyUp {
    std::uint64_t seq = 0;
    std::uint32_t keycode = 0;
    std::uint8_t modifiers = 0;
    static constexpr PacketKind wire_kind = PacketKind::KeyUp;
    static constexpr std::string_view name = "KeyUp";
    static constexpr std::array<std::string_view, 3> fields{"seq", "keycode", "modifiers"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(seq, keycode, modifiers)
    friend bool operator==(const KeyUp&, const KeyUp&) = default;
};

struct KeyText {
    std::uint64_t seq = 0;
    std::uint32_t keycode = 0;
    std::string text;
    static constexpr PacketKind wire_kind = PacketKind::KeyText;
    static constexpr std::string_view name = "KeyText";
    static constexpr std::array<std::string_view, 3> fields{"seq", "keycode", "text"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(seq, keycode, text)
    friend bool operator==(const KeyText&, const KeyText&) = default;
};

struct InputHeld {
    std::uint64_t seq = 0;
    std::vector<std::uint32_t> keys;
    static constexpr PacketKind wire_kind = PacketKind::InputHeld;
    static constexpr std::string_view name = "InputHeld";
    static constexpr std::array<std::string_view, 2> fields{"seq", "keys"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(seq, keys)
    friend bool operator==(const InputHeld&, const InputHeld&) = default;
};

// --- clipboard and transfers

struct ClipboardText {
    std::uint64_t seq = 0;
    std::uint64_t hash = 0;
    std::string text;
    std::optional<std::uint64_t> age_ms;  // left off the wire when absent
    static constexpr PacketKind wire_kind = PacketKind::ClipboardText;
    static constexpr std::string_view name = "ClipboardText";
    static constexpr std::array<std::string_view, 4> fields{"seq", "hash", "text", "age_ms"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(seq, hash, text, age_ms)
    friend bool operator==(const ClipboardText&, const ClipboardText&) = default;
};

struct TransferOffer {
    std::uint64_t id = 0;
    TransferKind kind{};
    std::uint64_t total_bytes = 0;
    std::uint64_t hash = 0;
    std::optional<std::uint64_t> age_ms;  // left off the wire when absent
    static constexpr PacketKind wire_kind = PacketKind::TransferOffer;
    static constexpr std::string_view name = "TransferOffer";
    static constexpr std::array<std::string_view, 5> fields{"id", "kind", "total_bytes", "hash",
                                                            "age_ms"};
    static constexpr std::size_t min_len = 4;
    QM_TIE(id, kind, total_bytes, hash, age_ms)
    friend bool operator==(const TransferOffer&, const TransferOffer&) = default;
};

struct TransferAccept {
    std::uint64_t id = 0;
    static constexpr PacketKind wire_kind = PacketKind::TransferAccept;
    static constexpr std::string_view name = "TransferAccept";
    static constexpr std::array<std::string_view, 1> fields{"id"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(id)
    friend bool operator==(const TransferAccept&, const TransferAccept&) = default;
};

struct TransferReject {
    std::uint64_t id = 0;
    std::string reason;
    static constexpr PacketKind wire_kind = PacketKind::TransferReject;
    static constexpr std::string_view name = "TransferReject";
    static constexpr std::array<std::string_view, 2> fields{"id", "reason"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(id, reason)
    friend bool operator==(const TransferReject&, const TransferReject&) = default;
};

struct TransferChunk {
    std::uint64_t id = 0;
    std::uint32_t seq = 0;
    Bytes data;
    static constexpr PacketKind wire_kind = PacketKind::TransferChunk;
    static constexpr std::string_view name = "TransferChunk";
    static constexpr std::array<std::string_view, 3> fields{"id", "seq", "data"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(id, seq, data)
    friend bool operator==(const TransferChunk&, const TransferChunk&) = default;
};

struct TransferAck {
    std::uint64_t id = 0;
    std::uint32_t seq = 0;
    static constexpr PacketKind wire_kind = PacketKind::TransferAck;
    static constexpr std::string_view name = "TransferAck";
    static constexpr std::array<std::string_view, 2> fields{"id", "seq"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(id, seq)
    friend bool operator==(const TransferAck&, const TransferAck&) = default;
};

struct TransferDone {
    std::uint64_t id = 0;
    Bytes sha256;
    static constexpr PacketKind wire_kind = PacketKind::TransferDone;
    static constexpr std::string_view name = "TransferDone";
    static constexpr std::array<std::string_view, 2> fields{"id", "sha256"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(id, sha256)
    friend bool operator==(const TransferDone&, const TransferDone&) = default;
};

struct TransferCancel {
    std::uint64_t id = 0;
    std::string reason;
    std::optional<bool> by_sender;  // left off the wire when absent
    static constexpr PacketKind wire_kind = PacketKind::TransferCancel;
    static constexpr std::string_view name = "TransferCancel";
    static constexpr std::array<std::string_view, 3> fields{"id", "reason", "by_sender"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(id, reason, by_sender)
    friend bool operator==(const TransferCancel&, const TransferCancel&) = default;
};

struct FileDragStart {
    std::uint64_t id = 0;
    static constexpr PacketKind wire_kind = PacketKind::FileDragStart;
    static constexpr std::string_view name = "FileDragStart";
    static constexpr std::array<std::string_view, 1> fields{"id"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(id)
    friend bool operator==(const FileDragStart&, const FileDragStart&) = default;
};

struct ClipFilesOffer {
    std::uint64_t seq = 0;
    std::uint64_t clip_seq = 0;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::uint64_t hash = 0;
    std::vector<std::string> dirs;
    std::optional<std::uint64_t> age_ms;  // left off the wire when absent
    static constexpr PacketKind wire_kind = PacketKind::ClipFilesOffer;
    static constexpr std::string_view name = "ClipFilesOffer";
    static constexpr std::array<std::string_view, 7> fields{"seq",  "clip_seq", "names", "sizes",
                                                            "hash", "dirs",     "age_ms"};
    static constexpr std::size_t min_len = 5;
    QM_TIE(seq, clip_seq, names, sizes, hash, dirs, age_ms)
    friend bool operator==(const ClipFilesOffer&, const ClipFilesOffer&) = default;
};

struct ClipFilesOfferPart {
    std::uint64_t seq = 0;
    std::uint64_t clip_seq = 0;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> dirs;
    static constexpr PacketKind wire_kind = PacketKind::ClipFilesOfferPart;
    static constexpr std::string_view name = "ClipFilesOfferPart";
    static constexpr std::array<std::string_view, 5> fields{"seq", "clip_seq", "names", "sizes",
                                                            "dirs"};
    static constexpr std::size_t min_len = 5;
    QM_TIE(seq, clip_seq, names, sizes, dirs)
    friend bool operator==(const ClipFilesOfferPart&, const ClipFilesOfferPart&) = default;
};

struct ClipFilesPull {
    std::uint64_t clip_seq = 0;
    static constexpr PacketKind wire_kind = PacketKind::ClipFilesPull;
    static constexpr std::string_view name = "ClipFilesPull";
    static constexpr std::array<std::string_view, 1> fields{"clip_seq"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(clip_seq)
    friend bool operator==(const ClipFilesPull&, const ClipFilesPull&) = default;
};

struct ClipFilesPullNack {
    std::uint64_t clip_seq = 0;
    std::string reason;
    static constexpr PacketKind wire_kind = PacketKind::ClipFilesPullNack;
    static constexpr std::string_view name = "ClipFilesPullNack";
    static constexpr std::array<std::string_view, 2> fields{"clip_seq", "reason"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(clip_seq, reason)
    friend bool operator==(const ClipFilesPullNack&, const ClipFilesPullNack&) = default;
};

// --- edges, arrangement, focus, diagnostics

struct EdgeEnter {
    std::uint64_t seq = 0;
    Edge edge = Edge::Left;
    double position = 0.0;
    static constexpr PacketKind wire_kind = PacketKind::EdgeEnter;
    static constexpr std::string_view name = "EdgeEnter";
    static constexpr std::array<std::string_view, 3> fields{"seq", "edge", "position"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(seq, edge, position)
    friend bool operator==(const EdgeEnter&, const EdgeEnter&) = default;
};

struct EdgeLeave {
    std::uint64_t seq = 0;
    double position = 0.0;
    static constexpr PacketKind wire_kind = PacketKind::EdgeLeave;
    static constexpr std::string_view name = "EdgeLeave";
    static constexpr std::array<std::string_view, 2> fields{"seq", "position"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(seq, position)
    friend bool operator==(const EdgeLeave&, const EdgeLeave&) = default;
};

struct EdgeHandoff {
    std::uint64_t seq = 0;
    Uuid to{};
    Edge edge = Edge::Left;
    double position = 0.0;
    static constexpr PacketKind wire_kind = PacketKind::EdgeHandoff;
    static constexpr std::string_view name = "EdgeHandoff";
    static constexpr std::array<std::string_view, 4> fields{"seq", "to", "edge", "position"};
    static constexpr std::size_t min_len = 4;
    QM_TIE(seq, to, edge, position)
    friend bool operator==(const EdgeHandoff&, const EdgeHandoff&) = default;
};

struct DesktopChanged {
    DesktopSize desktop{};
    static constexpr PacketKind wire_kind = PacketKind::DesktopChanged;
    static constexpr std::string_view name = "DesktopChanged";
    static constexpr std::array<std::string_view, 1> fields{"desktop"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(desktop)
    friend bool operator==(const DesktopChanged&, const DesktopChanged&) = default;
};

struct LayoutSync {
    std::uint64_t revision = 0;
    Uuid edited_by{};
    std::vector<LayoutPlace> places;
    static constexpr PacketKind wire_kind = PacketKind::LayoutSync;
    static constexpr std::string_view name = "LayoutSync";
    static constexpr std::array<std::string_view, 3> fields{"revision", "edited_by", "places"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(revision, edited_by, places)
    friend bool operator==(const LayoutSync&, const LayoutSync&) = default;
};

struct InputLockToggle {
    std::uint64_t seq = 0;
    static constexpr PacketKind wire_kind = PacketKind::InputLockToggle;
    static constexpr std::string_view name = "InputLockToggle";
    static constexpr std::array<std::string_view, 1> fields{"seq"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(seq)
    friend bool operator==(const InputLockToggle&, const InputLockToggle&) = default;
};

struct Focus {
    std::uint64_t seq = 0;
    bool held = false;
    static constexpr PacketKind wire_kind = PacketKind::Focus;
    static constexpr std::string_view name = "Focus";
    static constexpr std::array<std::string_view, 2> fields{"seq", "held"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(seq, held)
    friend bool operator==(const Focus&, const Focus&) = default;
};

struct PointerHeld {
    std::uint64_t seq = 0;
    std::optional<Uuid> by;  // written as nil when absent
    static constexpr PacketKind wire_kind = PacketKind::PointerHeld;
    static constexpr std::string_view name = "PointerHeld";
    static constexpr std::array<std::string_view, 2> fields{"seq", "by"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(seq, by)
    friend bool operator==(const PointerHeld&, const PointerHeld&) = default;
};

struct DiagRequest {
    std::uint64_t id = 0;
    static constexpr PacketKind wire_kind = PacketKind::DiagRequest;
    static constexpr std::string_view name = "DiagRequest";
    static constexpr std::array<std::string_view, 1> fields{"id"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(id)
    friend bool operator==(const DiagRequest&, const DiagRequest&) = default;
};

struct DiagReply {
    std::uint64_t id = 0;
    std::string report;
    static constexpr PacketKind wire_kind = PacketKind::DiagReply;
    static constexpr std::string_view name = "DiagReply";
    static constexpr std::array<std::string_view, 2> fields{"id", "report"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(id, report)
    friend bool operator==(const DiagReply&, const DiagReply&) = default;
};

// --- extended display, video, cursor

struct ExtendStart {
    static constexpr PacketKind wire_kind = PacketKind::ExtendStart;
    static constexpr std::string_view name = "ExtendStart";
    static constexpr std::array<std::string_view, 0> fields{};
    static constexpr std::size_t min_len = 0;
    auto tie() const { return std::tuple<>(); }
    friend bool operator==(const ExtendStart&, const ExtendStart&) = default;
};

struct ExtendStop {
    std::string reason;
    static constexpr PacketKind wire_kind = PacketKind::ExtendStop;
    static constexpr std::string_view name = "ExtendStop";
    static constexpr std::array<std::string_view, 1> fields{"reason"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(reason)
    friend bool operator==(const ExtendStop&, const ExtendStop&) = default;
};

struct ExtendState {
    bool active = false;
    std::string reason;
    static constexpr PacketKind wire_kind = PacketKind::ExtendState;
    static constexpr std::string_view name = "ExtendState";
    static constexpr std::array<std::string_view, 2> fields{"active", "reason"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(active, reason)
    friend bool operator==(const ExtendState&, const ExtendState&) = default;
};

struct ExtendPhase {
    std::uint8_t phase = 0;  // a SetupPhase value
    static constexpr PacketKind wire_kind = PacketKind::ExtendPhase;
    static constexpr std::string_view name = "ExtendPhase";
    static constexpr std::array<std::string_view, 1> fields{"phase"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(phase)
    friend bool operator==(const ExtendPhase&, const ExtendPhase&) = default;
};

struct ExtendPresent {
    bool presenting = false;
    std::int32_t first_arrived_ms = -1;
    std::int32_t first_decoded_ms = -1;
    std::int32_t first_presented_ms = -1;
    static constexpr PacketKind wire_kind = PacketKind::ExtendPresent;
    static constexpr std::string_view name = "ExtendPresent";
    static constexpr std::array<std::string_view, 4> fields{
        "presenting", "first_arrived_ms", "first_decoded_ms", "first_presented_ms"};
    static constexpr std::size_t min_len = 4;
    QM_TIE(presenting, first_arrived_ms, first_decoded_ms, first_presented_ms)
    friend bool operator==(const ExtendPresent&, const ExtendPresent&) = default;
};

struct VideoFrame {
    std::uint64_t frame_seq = 0;
    std::uint8_t flags = 0;
    std::uint16_t chunk = 0;
    std::uint16_t chunks = 0;
    std::uint64_t stamp_ms = 0;
    Bytes data;
    static constexpr PacketKind wire_kind = PacketKind::VideoFrame;
    static constexpr std::string_view name = "VideoFrame";
    static constexpr std::array<std::string_view, 6> fields{"frame_seq", "flags",    "chunk",
                                                            "chunks",    "stamp_ms", "data"};
    static constexpr std::size_t min_len = 6;
    QM_TIE(frame_seq, flags, chunk, chunks, stamp_ms, data)
    friend bool operator==(const VideoFrame&, const VideoFrame&) = default;
};

struct VideoConfig {
    std::uint8_t codec = 1;  // a VideoCodec byte
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    static constexpr PacketKind wire_kind = PacketKind::VideoConfig;
    static constexpr std::string_view name = "VideoConfig";
    static constexpr std::array<std::string_view, 3> fields{"codec", "width_px", "height_px"};
    static constexpr std::size_t min_len = 3;
    QM_TIE(codec, width_px, height_px)
    friend bool operator==(const VideoConfig&, const VideoConfig&) = default;
};

struct VideoNack {
    std::uint64_t frame_seq = 0;
    static constexpr PacketKind wire_kind = PacketKind::VideoNack;
    static constexpr std::string_view name = "VideoNack";
    static constexpr std::array<std::string_view, 1> fields{"frame_seq"};
    static constexpr std::size_t min_len = 1;
    QM_TIE(frame_seq)
    friend bool operator==(const VideoNack&, const VideoNack&) = default;
};

struct VideoStats {
    std::uint32_t presented = 0;
    std::uint32_t repeats = 0;
    std::uint32_t late_drops = 0;
    std::int32_t lat_p50_ms = -1;
    std::int32_t lat_p95_ms = -1;
    std::int32_t decode_p50_us = -1;
    std::uint32_t freeze_count = 0;
    std::uint32_t freeze_total_ms = 0;
    std::uint32_t freeze_max_ms = 0;
    std::uint8_t link = 0;  // a LinkKind value
    static constexpr PacketKind wire_kind = PacketKind::VideoStats;
    static constexpr std::string_view name = "VideoStats";
    static constexpr std::array<std::string_view, 10> fields{
        "presented",    "repeats",         "late_drops",    "lat_p50_ms", "lat_p95_ms",
        "decode_p50_us", "freeze_count",   "freeze_total_ms", "freeze_max_ms", "link"};
    static constexpr std::size_t min_len = 10;
    QM_TIE(presented, repeats, late_drops, lat_p50_ms, lat_p95_ms, decode_p50_us, freeze_count,
           freeze_total_ms, freeze_max_ms, link)
    friend bool operator==(const VideoStats&, const VideoStats&) = default;
};

struct CursorPos {
    double x = 0.0;
    double y = 0.0;
    static constexpr PacketKind wire_kind = PacketKind::CursorPos;
    static constexpr std::string_view name = "CursorPos";
    static constexpr std::array<std::string_view, 2> fields{"x", "y"};
    static constexpr std::size_t min_len = 2;
    QM_TIE(x, y)
    friend bool operator==(const CursorPos&, const CursorPos&) = default;
};

struct CursorSprite {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    float hot_x = 0.0f;
    float hot_y = 0.0f;
    Bytes rgba;
    static constexpr PacketKind wire_kind = PacketKind::CursorSprite;
    static constexpr std::string_view name = "CursorSprite";
    static constexpr std::array<std::string_view, 5> fields{"width", "height", "hot_x", "hot_y",
                                                            "rgba"};
    static constexpr std::size_t min_len = 5;
    QM_TIE(width, height, hot_x, hot_y, rgba)
    friend bool operator==(const CursorSprite&, const CursorSprite&) = default;
};

struct DisplayCatalog {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint32_t scale_milli = 0;
    std::uint32_t refresh_mhz = 0;
    std::vector<VideoCodec> codecs;  // preferred first; travels as an array of small integers
    static constexpr PacketKind wire_kind = PacketKind::DisplayCatalog;
    static constexpr std::string_view name = "DisplayCatalog";
    static constexpr std::array<std::string_view, 5> fields{"width_px", "height_px", "scale_milli",
                                                            "refresh_mhz", "codecs"};
    static constexpr std::size_t min_len = 4;
    QM_TIE(width_px, height_px, scale_milli, refresh_mhz, codecs)
    friend bool operator==(const DisplayCatalog&, const DisplayCatalog&) = default;
};

#undef QM_TIE

}  // namespace packet

// Alternatives in wire order; the reserved slot 42 has no alternative, so the alternative
// index is NOT the wire index from ExtendPresent on: use `kind()`.
using PacketVariant = std::variant<
    packet::Hello, packet::Welcome, packet::Features, packet::Ping, packet::Pong,
    packet::Goodbye, packet::Bye, packet::MouseMove, packet::MouseWarp,
    packet::MouseButtonPacket, packet::Scroll, packet::KeyDown, packet::KeyUp, packet::KeyText,
    packet::InputHeld, packet::ClipboardText, packet::TransferOffer, packet::TransferAccept,
    packet::TransferReject, packet::TransferChunk, packet::TransferAck, packet::TransferDone,
    packet::TransferCancel, packet::FileDragStart, packet::ClipFilesOffer,
    packet::ClipFilesOfferPart, packet::ClipFilesPull, packet::ClipFilesPullNack,
    packet::EdgeEnter, packet::EdgeLeave, packet::EdgeHandoff, packet::DesktopChanged,
    packet::LayoutSync, packet::InputLockToggle, packet::Focus, packet::PointerHeld,
    packet::DiagRequest, packet::DiagReply, packet::ExtendStart, packet::ExtendStop,
    packet::ExtendState, packet::ExtendPhase, packet::ExtendPresent, packet::VideoFrame,
    packet::VideoConfig, packet::VideoNack, packet::VideoStats, packet::CursorPos,
    packet::CursorSprite, packet::DisplayCatalog>;

// One message between peers. A `Packet` owns everything it holds.
struct Packet : PacketVariant {
    using PacketVariant::PacketVariant;
    using PacketVariant::operator=;
    Packet() : PacketVariant(packet::Goodbye{}) {}

    PacketKind kind() const;
    std::string_view name() const;  // the wire name

    template <class T>
    T* get_if() { return std::get_if<T>(static_cast<PacketVariant*>(this)); }
    template <class T>
    const T* get_if() const { return std::get_if<T>(static_cast<const PacketVariant*>(this)); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(static_cast<const PacketVariant&>(*this)); }

    friend bool operator==(const Packet& a, const Packet& b);
};

}  // namespace quillomare::core
