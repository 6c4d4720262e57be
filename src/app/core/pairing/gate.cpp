/*
 * Sorts a new control session into one outcome through ordered checks, where the first match
 * returns: a pending pairing, a conflict with the live session, the trust in the key, then the
 * kind of dial. It reads nothing but its argument and changes no state, so the caller gathers the
 * facts first and acts on the result.
 */
#include "app/core/pairing/gate.h"

namespace quillomare::app::core::gate {

Decision decide(const Facts& f) {
    Decision d;
    if (f.pairing_pending) {
        d.outcome = Outcome::PendingExists;
        return d;
    }
    if (f.live) {
        const bool answering = f.last_rtt_at && f.now - *f.last_rtt_at < clash_rtt_window;
        if (f.held_addr && f.new_addr && *f.held_addr != *f.new_addr && answering) {
            d.identity_clash = true;
            d.outcome = Outcome::Duplicate;
            return d;
        }
        if (f.now - f.live->started < simultaneous_window) {
            // Both ends keep the session dialled by the computer whose UUID sorts lower.
            const bool lower = f.own < f.peer;
            // With own below peer, lower is true: the new session gets past this only if we
            // dialled it and the peer dialled the live one.
            if (f.live->initiated_by_us == lower || f.initiated_by_us != lower) {
                d.outcome = Outcome::Duplicate;
                return d;
            }
        }
        d.replaces_live = true;
    }
    const bool manual = f.intent == qc::DialIntent::Manual;
    switch (f.trust) {
        case Trust::KeyMatches:
            d.outcome = (f.intent == qc::DialIntent::Auto && !f.auto_connect && !f.live) ? Outcome::RefuseAutoTrusted
                                                                                           : Outcome::Accept;
            return d;
        case Trust::KeyDiffers: d.outcome = Outcome::KeyMismatch; return d;
        case Trust::Unknown: break;
    }
    if (!manual) {
        d.outcome = f.rejected ? Outcome::RejectedEarlier : Outcome::UnknownAutomatic;
        return d;
    }
    d.outcome = f.address_has_pending ? Outcome::AddressBusy : Outcome::PairingRequired;
    return d;
}

}  // namespace quillomare::app::core::gate
