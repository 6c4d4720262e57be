#include "app/core/clipboard/clipboard.h"

#include "app/core/input/keyboard.h"
#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "app/core/pairing/support.h"
#include "app/core/transfers/transfers_handling.h"
#include "app/core/transfers/transfers_peer_link.h"
#include "app/transfer/fs.h"
#include "core/log.h"
#include "core/peer_name.h"
#include "core/sanitize.h"
#include "net/blocking.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>


namespace quillomare::app::core::clipboard {
namespace {

namespace p = qc::packet;
namespace tk = qc::transfer_kind;
using K = qc::PacketKind;

qc::log::Logger log() { return qc::log::get(log_target); }

clipboard_sync::CopyClock& clock_of(CoreState& s) {
    if (!s.clipboard.copy_clock) s.clipboard.copy_clock = clipboard_sync::CopyClock::make();
    return *s.clipboard.copy_clock;
}

std::vector<qc::Uuid> connected_peers(const CoreState& s) {
    std::vector<qc::Uuid> out;
    for (const auto& [peer, _] : s.pairing.sessions) out.push_back(peer);
    return out;
}

std::uint64_t name_bytes(const std::vector<std::string>& names, const std::vector<std::string>& dirs) {
    std::uint64_t n = 0;
    for (const auto& v : names) n += v.size();
    for (const auto& v : dirs) n += v.size();
    return n;
}

// True when `path` lies inside `root`, compared component by component.
bool inside(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto r = root.lexically_normal(), p = path.lexically_normal();
    auto ri = r.begin(), pi = p.begin();
    for (; ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // a trailing separator
        if (pi == p.end() || *ri != *pi) return false;
    }
    return pi != p.end();
}

// A peer's clipboard packets beyond a burst are dropped, so a flooding peer cannot make
// this computer rewrite its clipboard without end or queue work for it without bound.
bool admit(CoreState& s, const qc::Uuid& from) {
    auto& g = s.clipboard.flood[from];
    const auto now = s.clock->now();
    if (g.refilled == qc::MonoTime{}) {
        g.tokens = flood_burst;
    } else {
        const double elapsed = std::chrono::duration<double>(now - g.refilled).count();
        g.tokens = std::min(flood_burst, g.tokens + std::max(0.0, elapsed) * flood_per_second);
    }
    g.refilled = now;
    if (g.tokens >= 1) {
        g.tokens -= 1;
        g.warned = false;
        return true;
    }
    if (!g.warned) log()->warn("clipboard packets from a peer arrive too fast — dropped from={}", from.to_string());
    g.warned = true;
    return false;
}

void send_text(CoreState& s, const qc::Uuid& peer, const ClipboardChange::Text& t, std::optional<std::uint64_t> age) {
    const auto peer_age = peer_takes_clip_age(s, peer, age);
    if (t.text.size() <= max_inline_text) {
        keyboard::send_input_packet(s, peer, qc::Packet{p::ClipboardText{0, t.hash, t.text, peer_age}},
                                    keyboard::SendMode::Parkable);
        return;
    }
    auto data = std::make_shared<const std::vector<std::uint8_t>>(t.text.begin(), t.text.end());
    transfers::start_transfer(s, peer, transfer::send::BytesJob{peer_age, std::move(data), tk::Text{}, t.hash});
}

// Removes a spool folder off the core task.
void discard_spool(CoreState& s, std::filesystem::path spool) {
    if (spool.empty()) return;
    net::blocking::detach(s.blocking, [spool = std::move(spool)] { transfer::fs::remove_tree(spool); });
}

// The window's status line for a copy that stays on this computer.
asio::awaitable<void> tell_too_large(CoreState& s, const ClipboardChange::TooLarge& t) {
    std::string text = t.width != 0 ? fmt::format("the copied {} ({}×{}) is too large to share — it stays on this computer",
                                                  t.what, t.width, t.height)
                                    : fmt::format("the copied {} is too large to share — it stays on this computer", t.what);
    lifecycle::UiMessage msg{lifecycle::ui::Hint{std::move(text)}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

}  // namespace

void publish_text(CoreState& s, const std::string& text) {
    if (text.size() <= max_published_text) s.clipboard.latest_text.set(text);
}

std::optional<std::uint64_t> peer_takes_clip_age(const CoreState& s, const qc::Uuid& peer,
                                                 std::optional<std::uint64_t> age) {
    if (!age) return std::nullopt;
    if (!support::peer_capabilities(s.pairing.peer_caps, peer, *s.env).has("clipage1")) return std::nullopt;
    return age;
}

asio::awaitable<void> on_local_change(CoreState& s, ClipboardChange change) {
    if (auto* t = std::get_if<ClipboardChange::Text>(&change.content)) publish_text(s, t->text);
    if (!s.settings.clipboard_sync) co_return;
    if (auto* f = std::get_if<ClipboardChange::Files>(&change.content); f && s.clipboard.peer_manifest) {
        const auto partial = transfers::drop_folder(s) / ".partial";
        if (!f->paths.empty() &&
            std::ranges::all_of(f->paths, [&](const std::string& path) { return inside(partial, path); })) {
            log()->info("ignoring clipboard read-back of our own promised files");
            co_return;
        }
    }
    if (!change.age_ms) {
        s.clipboard.local_offer.reset();
        supersede_clipboard(s, "clipboard changed");
    }
    const auto peers = connected_peers(s);
    static constexpr const char* kinds[] = {"text", "image", "files", "other", "too large"};
    log()->debug("local clipboard change announced kind={} peers={} reannounce={}", kinds[change.content.index()],
                 peers.size(), change.age_ms.has_value());
    if (auto* t = std::get_if<ClipboardChange::Text>(&change.content)) {
        for (const auto& peer : peers) send_text(s, peer, *t, change.age_ms);
    } else if (auto* i = std::get_if<ClipboardChange::Image>(&change.content)) {
        // A receiver decodes at most 64 MiB of pixels: a larger picture would be sent in
        // full only to be dropped there.
        if (std::uint64_t{i->width} * i->height * 4 > max_shared_rgba) {
            log()->info("copied image too large to share — not sent width={} height={}", i->width, i->height);
            // Named: g++ 12 mishandles a temporary bound to a coroutine's parameter in co_await.
            const ClipboardChange::TooLarge too_large{"picture", i->width, i->height};
            co_await tell_too_large(s, too_large);
            co_return;
        }
        auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(i->png));
        for (const auto& peer : peers)
            transfers::start_transfer(s, peer,
                                      transfer::send::BytesJob{peer_takes_clip_age(s, peer, change.age_ms), data,
                                                               tk::ImagePng{i->width, i->height}, i->hash});
    } else if (auto* t = std::get_if<ClipboardChange::TooLarge>(&change.content)) {
        co_await tell_too_large(s, *t);
    } else if (auto* f = std::get_if<ClipboardChange::Files>(&change.content)) {
        const auto clip_seq = ++s.clipboard.clip_seq_counter;
        log()->info("files copied — announcing manifest (bytes move on paste) clip_seq={} files={} dirs={}", clip_seq,
                    f->names.size(), f->dirs.size());
        s.clipboard.local_offer =
            LocalFileOffer{f->names, f->sizes, f->dirs, std::move(f->files), clip_seq, f->hash};
        for (const auto& peer : peers)
            announce_files(s, peer, clip_seq, f->names, f->sizes, f->dirs, f->hash, false);
    }
    co_return;
}

ManifestPart& manifest_part_for(std::vector<ManifestPart>& parts, std::uint64_t length) {
    if (parts.empty() || parts.back().entries >= manifest_part_entries ||
        parts.back().name_bytes + length > manifest_part_bytes)
        parts.emplace_back();
    auto& part = parts.back();
    ++part.entries;
    part.name_bytes += length;
    return part;
}

std::vector<ManifestPart> split_manifest(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes,
                                         const std::vector<std::string>& dirs) {
    std::vector<ManifestPart> parts(1);
    const auto n = std::min(names.size(), sizes.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto& part = manifest_part_for(parts, names[i].size());
        part.names.push_back(names[i]);
        part.sizes.push_back(sizes[i]);
    }
    for (const auto& d : dirs) manifest_part_for(parts, d.size()).dirs.push_back(d);
    return parts;
}

void announce_files(CoreState& s, const qc::Uuid& peer, std::uint64_t clip_seq, const std::vector<std::string>& names,
                    const std::vector<std::uint64_t>& sizes, const std::vector<std::string>& dirs, std::uint64_t hash,
                    bool with_age) {
    if (!s.pairing.sessions.contains(peer)) return;
    const auto age = peer_takes_clip_age(s, peer, with_age ? clock_of(s).age_ms() : std::nullopt);
    auto parts = split_manifest(names, sizes, dirs);
    if (parts.size() > 1)
        log()->info("manifest split across packets target={} clip_seq={} parts={}", peer.to_string(), clip_seq,
                    parts.size());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto& part = parts[i];
        keyboard::send_input_packet(
            s, peer,
            qc::Packet{p::ClipFilesOfferPart{0, clip_seq, std::move(part.names), std::move(part.sizes), std::move(part.dirs)}},
            keyboard::SendMode::Parkable);
    }
    auto& last = parts.back();
    keyboard::send_input_packet(s, peer,
                                qc::Packet{p::ClipFilesOffer{0, clip_seq, std::move(last.names), std::move(last.sizes),
                                                             hash, std::move(last.dirs), age}},
                                keyboard::SendMode::Parkable);
}

bool is_clipboard_packet(const qc::Packet& packet) {
    switch (packet.kind()) {
        case K::ClipboardText:
        case K::ClipFilesOfferPart:
        case K::ClipFilesOffer:
        case K::ClipFilesPull:
        case K::ClipFilesPullNack: return true;
        default: return false;
    }
}

void handle_clipboard_packet(CoreState& s, const qc::Uuid& from, const qc::Packet& packet) {
    // What would touch the clipboard or be gathered is held to a burst; a pull only ever
    // replaces the previous one.
    const bool touches = packet.kind() == K::ClipboardText || packet.kind() == K::ClipFilesOffer ||
                         packet.kind() == K::ClipFilesOfferPart;
    if (touches && !admit(s, from)) return;
    if (const auto* t = packet.get_if<p::ClipboardText>()) {
        on_clipboard_text(s, from, *t);
    } else if (const auto* part = packet.get_if<p::ClipFilesOfferPart>()) {
        on_files_offer_part(s, from, *part);
    } else if (const auto* offer = packet.get_if<p::ClipFilesOffer>()) {
        on_files_offer(s, from, *offer);
    } else if (const auto* pull = packet.get_if<p::ClipFilesPull>()) {
        on_files_pull(s, from, *pull);
    } else if (const auto* nack = packet.get_if<p::ClipFilesPullNack>()) {
        on_files_pull_nack(s, from, *nack);
    }
}

void on_clipboard_text(CoreState& s, const qc::Uuid& from, const p::ClipboardText& t) {
    if (!s.settings.clipboard_sync) return;
    // Senders put longer texts in a transfer; anything else is refused before it is kept.
    if (t.text.size() > max_inline_text) {
        log()->warn("clipboard text over its cap — dropped from={} bytes={}", from.to_string(), t.text.size());
        return;
    }
    if (clock_of(s).is_newer_than(t.age_ms)) {
        log()->info("a peer re-offered an older clipboard — ours is newer, kept from={} age_ms={}", from.to_string(),
                    *t.age_ms);
        return;
    }
    publish_text(s, t.text);
    s.queues.clipboard_commands.try_send(ClipboardCommand{ClipboardCommand::SetText{t.text, t.hash}});
}

void on_files_offer_part(CoreState& s, const qc::Uuid& from, const p::ClipFilesOfferPart& part) {
    if (!s.settings.clipboard_sync || part.names.size() != part.sizes.size()) return;
    auto& acc = s.clipboard.offer_parts;
    if (!acc || acc->peer != from || acc->clip_seq != part.clip_seq) acc = OfferAccumulator{from, part.clip_seq, {}, {}, {}, false};
    if (acc->over_caps) return;
    acc->names.insert(acc->names.end(), part.names.begin(), part.names.end());
    acc->sizes.insert(acc->sizes.end(), part.sizes.begin(), part.sizes.end());
    acc->dirs.insert(acc->dirs.end(), part.dirs.begin(), part.dirs.end());
    const auto items = acc->names.size() + acc->dirs.size();
    const auto bytes = name_bytes(acc->names, acc->dirs);
    if (items > manifest_max_entries || bytes > manifest_max_bytes) {
        log()->warn("manifest exceeds the total caps — announcement dropped from={} clip_seq={} items={} bytes={}",
                    from.to_string(), part.clip_seq, items, bytes);
        acc->over_caps = true;
        acc->names = {};
        acc->sizes = {};
        acc->dirs = {};
    }
}

void on_files_offer(CoreState& s, const qc::Uuid& from, const p::ClipFilesOffer& offer) {
    auto& cs = s.clipboard;
    if (clock_of(s).is_newer_than(offer.age_ms)) {
        cs.offer_parts.reset();
        log()->info("a peer re-announced an older clipboard — ours is newer, kept from={} clip_seq={} age_ms={}",
                    from.to_string(), offer.clip_seq, *offer.age_ms);
        return;
    }
    PeerManifest m;
    if (cs.offer_parts && cs.offer_parts->peer == from && cs.offer_parts->clip_seq == offer.clip_seq) {
        auto acc = std::move(*cs.offer_parts);
        cs.offer_parts.reset();
        if (acc.over_caps) {
            log()->warn("announcement over the total caps — ignored from={} clip_seq={}", from.to_string(),
                        offer.clip_seq);
            return;
        }
        m.names = std::move(acc.names);
        m.sizes = std::move(acc.sizes);
        m.dirs = std::move(acc.dirs);
    }
    m.names.insert(m.names.end(), offer.names.begin(), offer.names.end());
    m.sizes.insert(m.sizes.end(), offer.sizes.begin(), offer.sizes.end());
    m.dirs.insert(m.dirs.end(), offer.dirs.begin(), offer.dirs.end());
    if (!s.settings.clipboard_sync) return;

    const auto rel_ok = [](const std::string& n) { return qc::sanitize::sanitize_rel_path(n).has_value(); };
    const bool valid = (!m.names.empty() || !m.dirs.empty()) && m.names.size() == m.sizes.size() &&
                       m.names.size() + m.dirs.size() <= manifest_max_entries &&
                       name_bytes(m.names, m.dirs) <= manifest_max_bytes && std::ranges::all_of(m.names, rel_ok) &&
                       std::ranges::all_of(m.dirs, rel_ok);
    if (!valid) {
        log()->warn("invalid clipboard file manifest — ignored from={}", from.to_string());
        return;
    }
    const PromiseSource source{from, offer.clip_seq};
    if (cs.promise_source == source && cs.promised_fingerprint == offer.hash && cs.peer_manifest == m && cs.promise &&
        !cs.promise->is_failed()) {
        log()->debug("same clipboard copy re-announced — promise kept from={} clip_seq={}", from.to_string(),
                     offer.clip_seq);
        return;
    }
    log()->info("peer clipboard holds files — promising from={} clip_seq={} files={} dirs={}", from.to_string(),
                offer.clip_seq, m.names.size(), m.dirs.size());
    supersede_clipboard(s, "superseded by a newer copy");
    cs.promise = make_promise(s, from, offer.clip_seq);
    cs.promise_source = source;
    cs.promised_fingerprint = offer.hash;
    ClipboardCommand::PromiseFiles cmd;
    for (std::size_t i = 0; i < m.names.size(); ++i) cmd.files.push_back({m.names[i], m.sizes[i]});
    cmd.dirs = m.dirs;
    cmd.promise = cs.promise;
    cmd.fingerprint = offer.hash;
    cs.peer_manifest = std::move(m);
    s.queues.clipboard_commands.try_send(ClipboardCommand{std::move(cmd)});
}

void on_files_pull(CoreState& s, const qc::Uuid& from, const p::ClipFilesPull& pull) {
    const auto& offer = s.clipboard.local_offer;
    if (!offer || offer->clip_seq != pull.clip_seq) {
        log()->info("pull for a stale clipboard generation — nack from={} clip_seq={}", from.to_string(), pull.clip_seq);
        transfers::offer_packet(s, from,
                                qc::Packet{p::ClipFilesPullNack{pull.clip_seq, "clipboard changed on the copying machine"}});
        return;
    }
    log()->info("peer pasted — streaming clipboard files from={} clip_seq={} files={}", from.to_string(), pull.clip_seq,
                offer->files.size());
    std::uint64_t total = 0;
    for (const auto& [_, size] : offer->files) total += size;
    transfers::start_transfer(s, from, transfer::send::FilesJob{offer->files, pull.clip_seq, total});
}

void on_files_pull_nack(CoreState& s, const qc::Uuid& from, const p::ClipFilesPullNack& nack) {
    const auto& w = s.clipboard.waiting_paste;
    if (!w || w->peer != from || w->clip_seq != nack.clip_seq) {
        log()->debug("pull nack with no waiting paste — ignored from={} clip_seq={}", from.to_string(), nack.clip_seq);
        return;
    }
    end_pull(s, qc::clean_peer_text(nack.reason, max_peer_reason_chars));
}

std::optional<PeerManifest> held_manifest_for(const CoreState& s, const qc::Uuid& peer, std::uint64_t clip_seq) {
    if (s.clipboard.promise_source == PromiseSource{peer, clip_seq}) return s.clipboard.peer_manifest;
    return std::nullopt;
}

void supersede_clipboard(CoreState& s, const std::string& reason) {
    auto& cs = s.clipboard;
    if (cs.waiting_paste) {
        // The pull under way is of no use any more: its sender stops sending.
        const auto peer = cs.waiting_paste->peer;
        std::vector<std::uint64_t> ids;
        for (const auto& [key, rec] : s.transfers.incoming)
            if (key.first == peer && std::holds_alternative<tk::PulledFiles>(rec.kind)) ids.push_back(key.second);
        for (auto id : ids) {
            transfers::fail_incoming(s, peer, id, reason);
            if (transfers::session_of(s, peer))
                transfers::offer_packet(s, peer, transfers::cancel_packet(s, peer, id, reason, false));
        }
    }
    fail_paste(s, reason);
    if (cs.pulled_landing) {
        discard_spool(s, std::move(cs.pulled_landing->spool));
        cs.pulled_landing.reset();
    }
    cs.promise_source.reset();
    cs.peer_manifest.reset();
    if (auto promise = std::move(cs.promise)) promise->settle_failed(reason);
    cs.promise.reset();
    cs.promised_fingerprint = 0;
}

// ------------------------------------------------------------------ paste pulls

std::shared_ptr<promise::FilePromise> make_promise(CoreState& s, const qc::Uuid& peer, std::uint64_t clip_seq) {
    auto sender = [tx = s.queues.paste_pulls_tx](PastePull pull) mutable {
        return tx.try_send(std::move(pull)) != queue::SendStatus::Closed;
    };
    return std::make_shared<promise::FilePromise>(std::move(sender), *s.clock, peer, clip_seq);
}

asio::awaitable<void> on_paste_pull(CoreState& s, PastePull pull) {
    auto& cs = s.clipboard;
    const PromiseSource wanted{pull.from, pull.clip_seq};
    if (cs.promise_source != wanted) {
        log()->info("pull for a stale promise generation — refused (clipboard changed) from={} clip_seq={} promised={}",
                    pull.from.to_string(), pull.clip_seq,
                    cs.promise_source ? std::to_string(cs.promise_source->clip_seq) : std::string("none"));
        s.services->show_notification(std::string(paste_failed_title),
                                      "the clipboard changed since that copy — copy it again");
        pull.reply.answer(std::unexpected(std::string("clipboard changed")));
        co_return;
    }
    if (const auto& landed = cs.pulled_landing; landed && landed->peer == pull.from && landed->clip_seq == pull.clip_seq) {
        // Pasted before: the files are here already, nothing moves again.
        log()->debug("paste answered from the files already pulled from={} clip_seq={}", pull.from.to_string(),
                     pull.clip_seq);
        pull.reply.answer(landed->items);
        co_return;
    }
    if (!s.pairing.sessions.contains(pull.from)) {
        pull.reply.answer(std::unexpected(std::string("the copying machine is no longer connected")));
        co_return;
    }
    log()->info("paste — pulling clipboard files from={} clip_seq={}", pull.from.to_string(), pull.clip_seq);
    fail_paste(s, "superseded by a newer paste");
    cs.waiting_paste = WaitingPaste{std::move(pull.reply), s.clock->now(), std::nullopt, pull.from, pull.clip_seq};
    keyboard::send_input_packet(s, pull.from, qc::Packet{p::ClipFilesPull{pull.clip_seq}}, keyboard::SendMode::Parkable);
    co_return;
}

bool serves_waiting_paste(const CoreState& s, const qc::Uuid& peer, const qc::TransferKind& kind) {
    const auto* pulled = std::get_if<tk::PulledFiles>(&kind);
    const auto& w = s.clipboard.waiting_paste;
    return pulled && w && w->peer == peer && w->clip_seq == pulled->clip_seq;
}

void pull_progressed(CoreState& s, const qc::Uuid& peer, const qc::TransferKind& kind) {
    if (serves_waiting_paste(s, peer, kind)) s.clipboard.waiting_paste->reply.touch();
}

void pull_bytes_arrived(CoreState& s, const qc::Uuid& peer, const qc::TransferKind& kind) {
    if (!serves_waiting_paste(s, peer, kind)) return;
    auto& w = *s.clipboard.waiting_paste;
    w.last_activity = s.clock->now();
    w.reply.touch();
}

void end_pull_of(CoreState& s, const qc::Uuid& peer, const qc::TransferKind& kind, const std::string& reason) {
    if (serves_waiting_paste(s, peer, kind)) end_pull(s, reason);
}

void on_pull_finished(CoreState& s, const qc::Uuid& peer, std::uint64_t id, std::uint64_t clip_seq,
                      std::filesystem::path spool,
                      std::variant<std::vector<platform::clipboard::LandedItem>, std::string> result) {
    auto& cs = s.clipboard;
    const bool waited = cs.waiting_paste && cs.waiting_paste->peer == peer && cs.waiting_paste->clip_seq == clip_seq;
    if (auto* items = std::get_if<std::vector<platform::clipboard::LandedItem>>(&result)) {
        if (!waited) {
            log()->warn("pulled files completed with no waiting paste — discarded from={} id={}", peer.to_string(), id);
            discard_spool(s, std::move(spool));
            return;
        }
        if (cs.pulled_landing && cs.pulled_landing->spool != spool) discard_spool(s, std::move(cs.pulled_landing->spool));
        cs.pulled_landing = PulledLanding{*items, spool, peer, clip_seq};
        auto w = std::move(*cs.waiting_paste);
        cs.waiting_paste.reset();
        log()->info("pulled files landed — paste answered from={} clip_seq={} items={}", peer.to_string(), clip_seq,
                    items->size());
        w.reply.answer(std::move(*items));
        return;
    }
    if (waited) end_pull(s, "the transfer failed");
}

void fail_paste(CoreState& s, const std::string& reason) {
    auto& cs = s.clipboard;
    if (!cs.waiting_paste) return;
    auto w = std::move(*cs.waiting_paste);
    cs.waiting_paste.reset();
    log()->info("paste failed from={} clip_seq={} reason={}", w.peer.to_string(), w.clip_seq, reason);
    if (reason != "cancelled" && reason != "superseded by a newer paste")
        s.services->show_notification(std::string(paste_failed_title), reason);
    w.reply.answer(std::unexpected(reason));
}

void end_pull(CoreState& s, const std::string& reason) {
    auto& cs = s.clipboard;
    if (cs.promise) cs.promise->settle_failed(reason);
    fail_paste(s, reason);
    if (!cs.promise_source || !cs.peer_manifest) return;
    log()->info("pull ended — re-arming the promise fresh from={} clip_seq={} reason={}",
                cs.promise_source->peer.to_string(), cs.promise_source->clip_seq, reason);
    cs.promise = make_promise(s, cs.promise_source->peer, cs.promise_source->clip_seq);
    ClipboardCommand::PromiseFiles cmd;
    const auto& m = *cs.peer_manifest;
    for (std::size_t i = 0; i < m.names.size() && i < m.sizes.size(); ++i) cmd.files.push_back({m.names[i], m.sizes[i]});
    cmd.dirs = m.dirs;
    cmd.promise = cs.promise;
    cmd.fingerprint = cs.promised_fingerprint;
    s.queues.clipboard_commands.try_send(ClipboardCommand{std::move(cmd)});
}

void on_session_closed(CoreState& s, const qc::Uuid& peer) {
    if (s.clipboard.waiting_paste && s.clipboard.waiting_paste->peer == peer)
        end_pull(s, "the copying machine disconnected");
}

void watch_pulls(CoreState& s) {
    auto& cs = s.clipboard;
    if (cs.promise && cs.promise->take_nothing_reading()) {
        for (const auto& [key, rec] : s.transfers.incoming) {
            if (!std::holds_alternative<tk::PulledFiles>(rec.kind)) continue;
            qc::log::get("quillomare_app::core::lifecycle")
                ->info("pull cancelled — nothing is reading its files any more peer={} id={}", key.first.to_string(),
                       key.second);
            const auto [peer, id] = key;
            transfers::cancel_transfer(s, peer, id);
            break;
        }
    }
    transfers::drop_stale_incoming(s);
    check_waiting_paste(s);
}

void check_waiting_paste(CoreState& s) {
    auto& cs = s.clipboard;
    if (!cs.waiting_paste) return;
    auto& w = *cs.waiting_paste;
    const auto now = s.clock->now();
    if (w.last_activity) {
        if (now - *w.last_activity <= pull_finish_limit) {
            w.reply.touch();  // still building: the paste keeps waiting
            return;
        }
        end_pull(s, "the received files could not be finished");
        return;
    }
    const bool served = std::ranges::any_of(s.transfers.incoming, [&](const auto& kv) {
        return kv.first.first == w.peer && serves_waiting_paste(s, kv.first.first, kv.second.kind);
    });
    if (!served && now - w.requested_at > pull_answer_limit) end_pull(s, "the copying machine did not answer the paste");
}

void reannounce_to(CoreState& s, const qc::Uuid& peer) {
    if (const auto& offer = s.clipboard.local_offer)
        announce_files(s, peer, offer->clip_seq, offer->names, offer->sizes, offer->dirs, offer->fingerprint, true);
    if (s.settings.clipboard_sync) s.queues.clipboard_commands.try_send(ClipboardCommand{ClipboardCommand::Reannounce{}});
}

}  // namespace quillomare::app::core::clipboard
