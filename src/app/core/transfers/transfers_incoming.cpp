// The transfer packets peers send: offers are checked and accepted or refused, chunks are

#include "core/ascii.h"
// collected (text, images) or passed to a receiving task (files), and the replies to this
// computer's own transfers go to their sending tasks.

#include "app/core/transfers/transfers_handling.h"

#include "app/core/clipboard/clipboard.h"
#include "app/core/base/state.h"
#include "app/core/transfers/dragdrop.h"
#include "app/core/transfers/transfers_peer_link.h"
#include "app/transfer/fs.h"
#include "core/chunk_buffers.h"
#include "core/log.h"
#include "core/peer_name.h"
#include "core/sanitize.h"
#include "core/utf8.h"
#include "net/serial.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

namespace quillomare::app::core::transfers {

namespace tk = qc::transfer_kind;
namespace p = qc::packet;
namespace send = transfer::send;
namespace recv = transfer::recv;
using lifecycle::TransferOutcomeKind;

namespace {

auto log() { return qc::log::get("quillomare_app::core::transfers"); }

constexpr std::uint64_t memory_limit = 268'435'456;        // 256 MiB
constexpr std::uint64_t file_limit = 68'719'476'736;       // 64 GiB
// Space that must stay free in the drop folder's file system beyond the size of the offered files.
constexpr std::uint64_t safety_margin = 1'073'741'824;     // 1 GiB
// Bounds the bytes handed to a receiving task and not yet taken off its counter. The stream queue
// itself is unbounded, so on_chunk enforces this limit.
constexpr std::uint64_t max_queued = 3'145'728;            // 3 MiB
constexpr std::size_t max_manifest_entries = 50'000;
constexpr std::uint64_t max_manifest_bytes = 4'194'304;
constexpr std::uint64_t mb = 1'048'576;

TransferOutcome running() { return {TransferOutcomeKind::Running, {}}; }

// Borrowed views of a file kind's lists. They point into the TransferKind given to manifest_of,
// which must outlive them, and they stay null for text and images.
struct Manifest {
    const std::vector<std::string>* names = nullptr;
    const std::vector<std::uint64_t>* sizes = nullptr;
    const std::vector<std::string>* dirs = nullptr;
};
Manifest manifest_of(const qc::TransferKind& kind) {
    if (auto* d = std::get_if<tk::DragFiles>(&kind)) return {&d->names, &d->sizes, &d->dirs};
    if (auto* pf = std::get_if<tk::PulledFiles>(&kind)) return {&pf->names, &pf->sizes, &pf->dirs};
    return {};
}

// Checks a file manifest before anything relies on it. Both callees and later steps count on this:
// names and sizes pair up by index, the sizes add up to the announced total, and each path can be
// sanitised. It dereferences the lists, so it takes file kinds only. Folders without files pass; a
// manifest with neither does not.
bool consistent(const Manifest& m, std::uint64_t total) {
    if (m.names->size() != m.sizes->size()) return false;
    if (m.names->empty() && m.dirs->empty()) return false;
    if (m.names->size() + m.dirs->size() > max_manifest_entries) return false;
    std::uint64_t sum = 0, bytes = 0;
    for (auto v : *m.sizes) {
        // Sizes come from the peer, and a wrapped sum could match a small total: 2^64-1 plus 2
        // would wrap to 1.
        if (__builtin_add_overflow(sum, v, &sum)) return false;
    }
    if (sum != total) return false;
    for (const auto* list : {m.names, m.dirs})
        for (const auto& n : *list) {
            // Path lengths of files and folders count together against one limit, which bounds the
            // text a manifest may carry apart from its number of entries.
            bytes += n.size();
            if (bytes > max_manifest_bytes) return false;
            if (!qc::sanitize::sanitize_rel_path(n)) return false;
        }
    return true;
}

// Joins the first `count` components, which must not exceed the number there are: "a", "b", "c"
// with 2 gives "a/b".
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// Lower case for the twin test. Only ASCII letters fold here.
std::string folded(std::string text) { return qc::ascii_lower(text); }

// The first pair of manifest entries that differ only in letter case, as the manifest
// gives them.
std::optional<std::pair<std::string, std::string>> case_twins(const Manifest& m) {
    // The original spelling goes into the message for the user, the sanitised one is compared, and
    // is_name tells a file from a folder.
    struct Seen {
        std::string original;
        std::string sanitised;
        bool is_name;
    };
    std::unordered_map<std::string, Seen> table;
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;  // original, components
    for (const auto* list : {m.names, m.dirs})
        for (const auto& n : *list) {
            // Dereferenced without a test because consistent() has already refused a manifest with
            // a path that cannot be sanitised. The two checks must keep that order.
            auto parts = *qc::sanitize::sanitize_rel_path(n);
            const auto s = joined(parts, parts.size());
            auto [it, fresh] = table.try_emplace(folded(s), Seen{n, s, list == m.names});
            // try_emplace keeps the first spelling, so "a.txt" followed by "A.txt" is a pair,
            // while the same spelling again is not.
            if (!fresh && it->second.sanitised != s) return std::pair{it->second.original, n};
            entries.emplace_back(n, std::move(parts));
        }
    // Second pass, for a file that clashes with a parent folder which has no entry of its own.
    // With the files "readme" and "README/x.txt", the full paths differ, but the prefix "README"
    // folds to "readme", finds the file entry and yields the pair. It needs the finished table,
    // since the file may be listed after the path.
    for (const auto& [original, parts] : entries)
        for (std::size_t k = 1; k < parts.size(); ++k) {
            const auto prefix = joined(parts, k);
            auto it = table.find(folded(prefix));
            if (it != table.end() && it->second.is_name && it->second.sanitised != prefix)
                return std::pair{it->second.original, original};
        }
    return std::nullopt;
}

// Finds out whether the disk tells letter cases apart by creating a lower-case file and looking up
// its upper-case spelling. Any setup step that fails returns false, which makes on_offer refuse
// the twins instead of risking that one overwrites the other.
bool real_case_probe(const std::filesystem::path& partial) {
    std::error_code ec;
    std::filesystem::create_directories(partial, ec);
    auto dir = transfer::fs::open_dir(partial);
    if (!dir) return false;
    const auto pid = std::to_string(::getpid());
    const std::string lower = ".qlm-case-probe-" + pid, upper = ".QLM-CASE-PROBE-" + pid;
    auto made = transfer::fs::create_excl(dir->get(), lower);
    if (!made) return false;
    const bool sensitive = ::faccessat(dir->get(), upper.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0;
    ::unlinkat(dir->get(), lower.c_str(), 0);
    return sensitive;
}

void reject(CoreState& s, const qc::Uuid& from, std::uint64_t id, std::string reason) {
    offer_packet(s, from, p::TransferReject{id, std::move(reason)});
}

void clear_drop_for(CoreState& s, const qc::Uuid& from, std::uint64_t id, const std::string& why) {
    // The tear-down takes no transfer id and would end whichever drop is pending, so the match on
    // peer and id has to come first.
    if (dragdrop::pending_for(s, from, id)) dragdrop::tear_down_pending_drop(s, why);
}

// A failed incoming transfer ends what waited for it: the drop or the paste.
void clear_waiters_for(CoreState& s, const qc::Uuid& from, std::uint64_t id, const qc::TransferKind* kind,
                       const std::string& why) {
    clear_drop_for(s, from, id, why);
    // The kind identifies the paste to end; it is null when no transfer record was left to take it
    // from.
    if (kind) clipboard::end_pull_of(s, from, *kind, why);
}

// Decides on an offer in stages: complete a pulled manifest, check that this computer wants the
// content, check size, space and names, then replace the peer's older transfer and accept. The
// older transfer is untouched until the checks have passed, so a refused offer does not cost the
// user a running one.
void on_offer(CoreState& s, const qc::Uuid& from, p::TransferOffer offer) {
    const bool memory_kind = std::holds_alternative<tk::Text>(offer.kind) || std::holds_alternative<tk::ImagePng>(offer.kind);
    const bool drag = std::holds_alternative<tk::DragFiles>(offer.kind);
    if (auto* pf = std::get_if<tk::PulledFiles>(&offer.kind); pf && pf->names.empty() && pf->dirs.empty()) {
        // The offer names the copy; the manifest is the one this computer promised.
        auto held = clipboard::held_manifest_for(s, from, pf->clip_seq);
        if (!held) {
            log()->warn("pulled offer references a manifest we don't hold — rejected from={} id={}", from.to_string(),
                        offer.id);
            return reject(s, from, offer.id, "no manifest held for this pull");
        }
        // Written back into the offer, so the checks below, the record and the receiving task work
        // from the promised lists. The peer's total must then match the sum of these sizes.
        pf->names = std::move(held->names);
        pf->sizes = std::move(held->sizes);
        pf->dirs = std::move(held->dirs);
    }
    if (memory_kind && !s.settings.clipboard_sync)
        return reject(s, from, offer.id, "clipboard sync is off on this computer");
    if (memory_kind && s.clipboard.copy_clock && s.clipboard.copy_clock->is_newer_than(offer.age_ms)) {
        log()->info("a peer re-offered an older clipboard — ours is newer, declined from={} id={} age_ms={}",
                    from.to_string(), offer.id, *offer.age_ms);
        return reject(s, from, offer.id, "this computer's clipboard is newer");
    }
    if (drag) {
        // The pending drop is armed by FileDragStart with the same id, so that packet has to
        // arrive before the offer.
        if (!dragdrop::pending_for(s, from, offer.id))
            return reject(s, from, offer.id, "no drag crossing is in progress here");
    }
    // Asked after the manifest was filled in, so the comparison sees the full lists even when the
    // offer came without them.
    if (std::holds_alternative<tk::PulledFiles>(offer.kind) && !clipboard::serves_waiting_paste(s, from, offer.kind))
        return reject(s, from, offer.id, "no paste is waiting for this transfer");

    // Refusals from here on concern a file transfer that a drop or a paste is waiting for. Besides
    // answering the peer, they end that wait, or it would go on for files that will not come.
    auto refuse_files = [&](std::string reason) {
        clear_drop_for(s, from, offer.id, reason);
        reject(s, from, offer.id, reason);
        clipboard::end_pull_of(s, from, offer.kind, reason);
    };
    const auto folder = drop_folder(s);
    if (memory_kind) {
        if (offer.total_bytes > memory_limit)
            return reject(s, from, offer.id,
                          fmt::format("too big: {} MB > the {} MB limit on this computer", offer.total_bytes / mb,
                                      memory_limit / mb));
    } else {
        if (offer.total_bytes > file_limit)
            return refuse_files(fmt::format("too big: {} MB is over the {} MB limit for a single transfer on this computer",
                                            offer.total_bytes / mb, file_limit / mb));
        auto free = s.transfers.free_space ? s.transfers.free_space(folder) : transfer::fs::free_space(folder);
        // The sum cannot overflow because the total has just been capped at file_limit. An offer
        // of 10 GiB needs 11 GiB free. When the free space cannot be determined, this check is
        // skipped.
        if (free && *free < offer.total_bytes + safety_margin)
            return refuse_files(fmt::format("not enough disk space: needs {} MB plus a {} MB safety margin, but only {} MB is free",
                                            offer.total_bytes / mb, safety_margin / mb, *free / mb));
        const auto m = manifest_of(offer.kind);
        if (!consistent(m, offer.total_bytes)) return refuse_files("inconsistent file list");
        // The disk is probed only when the manifest holds such a pair, so an ordinary transfer
        // does not create the probe file.
        if (auto twins = case_twins(m)) {
            const auto partial = folder / ".partial";
            const bool sensitive = s.transfers.case_probe ? s.transfers.case_probe(partial) : real_case_probe(partial);
            if (!sensitive) {
                auto reason = fmt::format("\"{}\" and \"{}\" differ only in letter case, and this computer's disk cannot keep both",
                                          twins->first, twins->second);
                log()->info("case-only twins refused from={} id={} reason={}", from.to_string(), offer.id, reason);
                return refuse_files(std::move(reason));
            }
        }
    }

    // Accept. A sender has at most one incoming transfer here: the newest.
    fail_incoming_from_peer(s, from, "replaced by a newer transfer");
    IncomingTransfer record;
    record.kind = offer.kind;
    record.hash = offer.hash;
    record.total_bytes = offer.total_bytes;
    // Both clocks start at acceptance, so a sender that never delivers a chunk still counts as
    // stalled from this moment.
    record.last_chunk = record.last_progress = s.clock->now();
    if (!memory_kind) {
        auto* session = session_of(s, from);
        if (!session) return;
        const auto m = manifest_of(offer.kind);
        recv::IncomingParams params;
        params.peer = from;
        params.id = offer.id;
        params.names = *m.names;
        params.sizes = *m.sizes;
        params.dirs = *m.dirs;
        params.drop_folder = folder;
        // The counter moves on with each use, so the spool name gets a different input even when a
        // peer repeats a transfer id.
        params.spool_name = recv::spool_name(from, offer.id, s.transfers.spool_counter++);
        if (drag) dragdrop::arm_native_drop(s, from, offer.id, offer.kind);
        params.blocking = s.blocking;
        recv::IncomingReporter reporter;
        // Runs in the receiving task, long after this call has returned, so it owns copies of what
        // it needs and leaves the core state alone. The result travels back as an event for the
        // core task. The kind is moved out, so it can report once.
        reporter.finished = [tx = s.queues.events_tx, from, id = offer.id, kind = offer.kind, hash = offer.hash](
                                recv::IncomingResult result, std::filesystem::path spool) mutable -> asio::awaitable<void> {
            events::IncomingTransferDone done{from, id, std::move(kind), hash, {}};
            if (auto* items = std::get_if<std::vector<transfer::LandedItem>>(&result))
                done.result = events::LandedFiles{std::move(*items), std::move(spool)};
            else
                done.result = std::get<std::string>(result);
            events::CoreEvent ev{std::move(done)};
            co_await tx.send(std::move(ev));
        };
        auto [stream_tx, stream_rx] = net::queue::make<recv::StreamMessage>(s.executor, net::queue::unbounded);
        record.in_memory = false;
        // Shared between the core task, which adds to it in on_chunk, and the receiving task.
        // Shared ownership lets either side end first, and the atomic lets them run on different
        // threads.
        record.queued = std::make_shared<std::atomic<std::uint64_t>>(0);
        record.stream = std::move(stream_tx);
        auto task = recv::run_incoming(std::move(stream_rx), session->queue_b, record.queued, std::move(params),
                                       std::move(reporter));
        // Beside the session, as the sender's; the writes run on the blocking pool.
        asio::co_spawn(net::serial_executor(s.session_home), std::move(task), asio::detached);
    }
    // Offered before the record is moved into the map, since the row reads its kind and size. The
    // accept goes out last, when the record is in place for the first chunk.
    report_status(s, from, offer.id, record.kind, 0, record.total_bytes, running());
    s.transfers.incoming.insert_or_assign(Key{from, offer.id}, std::move(record));
    offer_packet(s, from, p::TransferAccept{offer.id});
}

void inconsistent(CoreState& s, const qc::Uuid& from, std::uint64_t id, std::uint32_t seq) {
    log()->warn("transfer stream inconsistent — cancelling from={} id={} seq={}", from.to_string(), id, seq);
    // The record is removed first and handed back, because its kind is still needed to find the
    // paste that waited for it.
    auto rec = fail_incoming(s, from, id, "the transfer stream was inconsistent");
    clear_waiters_for(s, from, id, rec ? &rec->kind : nullptr, "the transfer stream was inconsistent");
    offer_packet(s, from, cancel_packet(s, from, id, "stream inconsistent", false));
}

// Takes one chunk of a running transfer. Chunks for an unknown id are ignored, as some may still
// be on their way after a cancel. The record's invariant is that received never exceeds
// total_bytes, with next_seq naming the one chunk acceptable next.
void on_chunk(CoreState& s, const qc::Uuid& from, p::TransferChunk chunk) {
    auto it = s.transfers.incoming.find({from, chunk.id});
    if (it == s.transfers.incoming.end()) return;
    auto& rec = it->second;
    const std::uint64_t len = chunk.data.size();
    // Subtracting keeps the test free of overflow, given that invariant. With 90 of 100 bytes
    // received, a chunk of 10 passes and one of 11 cancels the transfer.
    if (chunk.seq != rec.next_seq || len > rec.total_bytes - rec.received) return inconsistent(s, from, chunk.id, chunk.seq);
    if (!rec.in_memory) {
        // fetch_add returns the value before the addition, so `before + len` is the new amount.
        // With 2,621,440 bytes queued, a chunk of 524,288 reaches the limit exactly and passes;
        // one of 1,048,576 cancels. After fail_incoming the reference `rec` is dead, hence the
        // return.
        const std::uint64_t before = rec.queued->fetch_add(len);
        if (before + len > max_queued) {
            log()->warn("peer ignores flow control — cancelling transfer from={} id={}", from.to_string(), chunk.id);
            auto failed = fail_incoming(s, from, chunk.id, "the sender ignored flow control");
            clear_waiters_for(s, from, chunk.id, failed ? &failed->kind : nullptr, "the sender ignored flow control");
            offer_packet(s, from, cancel_packet(s, from, chunk.id, "flow control ignored", false));
            return;
        }
        // Moves the data out of the chunk; the accounting further down uses `len`, which was read
        // before.
        if (rec.stream.try_send(recv::StreamMessage{recv::StreamMessage::Chunk{std::move(chunk.data)}}) !=
            net::queue::SendResult::Sent) {
            // The task stopped on its own (a write failed, the session went): it reports why.
            s.transfers.handed_off.insert(it->first);
            // Erased after the insert, which reads its key from this very entry.
            s.transfers.incoming.erase(it);
            return;
        }
    } else {
        // Hashing as the chunks arrive leaves on_done just the digest to take, without a second
        // pass over the content. The buffer is given back once both the hash and the copy are done
        // with it.
        rec.sha.update(chunk.data);
        rec.bytes.insert(rec.bytes.end(), chunk.data.begin(), chunk.data.end());
        qc::chunk_buffers::give(std::move(chunk.data));
    }
    rec.received += len;
    ++rec.next_seq;
    if (auto* d = dragdrop::pending_for(s, from, chunk.id)) dragdrop::touch_carried_drag(s, *d);
    clipboard::pull_progressed(s, from, rec.kind);
    const auto now = s.clock->now();
    rec.last_chunk = now;
    // Limits how often a running row is offered; chunks in between still count for the stall clock
    // through last_chunk.
    if (now - rec.last_progress >= s.transfers.timing.progress_every) {
        rec.last_progress = now;
        report_status(s, from, chunk.id, rec.kind, rec.received, rec.total_bytes, running());
    }
    // Text and image chunks are acknowledged at once, as they are already in memory. For a file
    // chunk nothing is sent here, since it has merely been queued for the receiving task.
    if (rec.in_memory) offer_packet(s, from, p::TransferAck{chunk.id, chunk.seq});
}

void on_done(CoreState& s, const qc::Uuid& from, p::TransferDone done) {
    auto it = s.transfers.incoming.find({from, done.id});
    if (it == s.transfers.incoming.end()) return;
    // Taken out of the map before any check, so whichever way this ends no record stays behind and
    // a repeated done packet finds nothing.
    IncomingTransfer rec = std::move(it->second);
    s.transfers.incoming.erase(it);
    // This can only mean too few bytes, since on_chunk refuses a surplus.
    if (rec.received != rec.total_bytes) {
        // Kept as a failure the user sees: a sender that stops short never completes.
        log()->warn("transfer ended with wrong size — dropped from={} id={} got={} want={}", from.to_string(), done.id,
                    rec.received, rec.total_bytes);
        report_status(s, from, done.id, rec.kind, rec.received, rec.total_bytes,
                      {TransferOutcomeKind::Failed, "the transfer stream was inconsistent"});
        clear_waiters_for(s, from, done.id, &rec.kind, "the transfer stream was inconsistent");
        offer_packet(s, from, cancel_packet(s, from, done.id, "stream inconsistent", false));
        return;
    }
    if (!rec.in_memory) {
        // The end marker uses the same queue as the chunks, so the task meets it after the data.
        // The task then reports the outcome through its event, which is why no final row is
        // offered here.
        rec.stream.try_send(recv::StreamMessage{recv::StreamMessage::End{std::move(done.sha256)}});
        s.transfers.handed_off.insert({from, done.id});
        clipboard::pull_bytes_arrived(s, from, rec.kind);
        return;
    }
    const auto digest = rec.sha.digest();
    // The length is compared first because std::equal reads as many bytes from the peer's hash as
    // the digest has; a shorter one would be read past its end.
    if (done.sha256.size() != digest.size() || !std::equal(digest.begin(), digest.end(), done.sha256.begin())) {
        log()->warn("transfer failed the integrity check (SHA-256 mismatch) — dropped from={} id={}", from.to_string(),
                    done.id);
        report_status(s, from, done.id, rec.kind, rec.received, rec.total_bytes,
                      {TransferOutcomeKind::Failed, "failed the integrity check"});
        return;
    }
    log()->info("incoming transfer complete from={} id={} bytes={}", from.to_string(), done.id, rec.received);
    report_status(s, from, done.id, rec.kind, rec.total_bytes, rec.total_bytes, {TransferOutcomeKind::Finished, {}});
    if (std::holds_alternative<tk::Text>(rec.kind)) {
        std::string text(rec.bytes.begin(), rec.bytes.end());
        if (!qc::is_valid_utf8(text)) {
            log()->warn("text transfer was not valid UTF-8 — dropped from={} id={}", from.to_string(), done.id);
            return;
        }
        // Must precede the next line, which moves the text away. A text of 65,536 bytes is still
        // kept here, one byte more is not; both go to the clipboard.
        if (text.size() <= 65'536) s.clipboard.latest_text.set(text);
        s.queues.clipboard_commands.try_send(ClipboardCommand{ClipboardCommand::SetText{std::move(text), rec.hash}});
    } else {
        s.queues.clipboard_commands.try_send(
            ClipboardCommand{ClipboardCommand::SetImage{std::move(rec.bytes), rec.hash}});
    }
}

// Both computers number their transfers from 1, so the same peer and id can name one transfer in
// each direction, and by_sender tells which is meant. True concerns what the peer sends here,
// false what this computer sends. When the flag is absent, both comparisons below hold: the drop
// is told, then the outgoing side is searched, and the incoming side if nothing matched there.
void on_cancel(CoreState& s, const qc::Uuid& from, const p::TransferCancel& c) {
    if (c.by_sender != false) dragdrop::on_sender_cancel(s, from, c.id, c.reason);
    if (c.by_sender != true) {
        auto out = s.transfers.outgoing.find({from, c.id});
        if (out != s.transfers.outgoing.end() && out->second.control.closed()) {
            // The task has finished and is about to report: its row ends with the refusal.
            log()->info("peer refused our finished transfer from={} id={} reason={}", from.to_string(), c.id, c.reason);
            out->second.refused = c.reason;
            return;
        }
        if (out != s.transfers.outgoing.end()) {
            log()->info("peer cancelled our transfer from={} id={} reason={}", from.to_string(), c.id, c.reason);
            // The record stays until the task reports, so its row keeps its title and ends
            // with the peer's reason.
            out->second.control.try_send(send::Control{send::Control::Cancel});
            out->second.refused = c.reason;
            return;
        }
        // The receiver refused what a finished transfer delivered: the row must not stay "done".
        if (auto fin = s.transfers.finished.find({from, c.id}); fin != s.transfers.finished.end()) {
            log()->info("peer refused our finished transfer from={} id={} reason={}", from.to_string(), c.id, c.reason);
            offer_row(s, lifecycle::TransferRow{progress_title(s, from, false, fin->second.what),
                                                {TransferOutcomeKind::Failed, c.reason}, from, c.id, 0, 1, false});
            // Erased after the row has used the stored label; a second cancel for this id then
            // leaves the row as it is.
            s.transfers.finished.erase(fin);
            return;
        }
        if (c.by_sender == false) return;
    }
    auto in = s.transfers.incoming.find({from, c.id});
    if (in == s.transfers.incoming.end()) return;
    log()->info("peer cancelled its transfer from={} id={} reason={}", from.to_string(), c.id, c.reason);
    // The row gets a fixed text while the waiting paste gets the peer's reason. The drop needs
    // nothing here: this point is reached only when by_sender is not false, and then
    // on_sender_cancel has already run.
    auto rec = fail_incoming(s, from, c.id, "cancelled by the sender");
    if (rec) clipboard::end_pull_of(s, from, rec->kind, c.reason);
}

}  // namespace

// Routes a packet by direction. Offers, chunks and done packets act on the incoming records here,
// while accepts, acks and rejects become control messages for the sending task. A packet of
// another type falls through without effect.
void handle_transfer_packet(CoreState& s, const qc::Uuid& from, qc::Packet packet) {
    auto control = [&](std::uint64_t id, send::Control c) {
        // A reply for a transfer that is no longer listed is dropped, as replies can cross with
        // its end.
        if (auto it = s.transfers.outgoing.find({from, id}); it != s.transfers.outgoing.end())
            it->second.control.try_send(std::move(c));
    };
    if (auto* o = packet.get_if<p::TransferOffer>()) return on_offer(s, from, std::move(*o));
    if (auto* c = packet.get_if<p::TransferChunk>()) return on_chunk(s, from, std::move(*c));
    if (auto* a = packet.get_if<p::TransferAck>()) return control(a->id, {send::Control::Ack, a->seq});
    if (auto* a = packet.get_if<p::TransferAccept>()) return control(a->id, {send::Control::Accept});
    // A peer's reason reaches rows, notifications and the log: cleaned once, as it comes.
    if (auto* r = packet.get_if<p::TransferReject>())
        return control(r->id, {send::Control::Reject, 0, qc::clean_peer_text(r->reason, clipboard::max_peer_reason_chars)});
    if (auto* d = packet.get_if<p::TransferDone>()) return on_done(s, from, std::move(*d));
    if (auto* c = packet.get_if<p::TransferCancel>()) {
        // Cleaned before on_cancel runs, because that passes the reason on to the log, the rows,
        // the drop and the paste unchanged.
        c->reason = qc::clean_peer_text(c->reason, clipboard::max_peer_reason_chars);
        return on_cancel(s, from, *c);
    }
    if (auto* f = packet.get_if<p::FileDragStart>()) return dragdrop::arm_pending_drop(s, from, f->id);
}

}  // namespace quillomare::app::core::transfers
