/*
 * Records the one-thread promise as a service inside the io_context, so code that holds only an
 * executor can find it and go without a strand.
 */
#include "net/serial.h"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <asio/strand.hpp>

namespace quillomare::net {

namespace {

// Present on a context only as a mark; it holds nothing.
class OneThread final : public asio::execution_context::service {
public:
    using key_type = OneThread;
    static asio::execution_context::id id;
    explicit OneThread(asio::execution_context& context) : asio::execution_context::service(context) {}

private:
    void shutdown() override {}
};

asio::execution_context::id OneThread::id;

}  // namespace

void mark_one_thread(asio::io_context& io) {
    // make_service throws if the service is already there; the check lets a context be marked
    // twice.
    if (!asio::has_service<OneThread>(io)) asio::make_service<OneThread>(io);
}

bool runs_on_one_thread(const asio::any_io_executor& executor) {
    return asio::has_service<OneThread>(asio::query(executor, asio::execution::context));
}

asio::any_io_executor serial_executor(const asio::any_io_executor& executor) {
    if (runs_on_one_thread(executor)) return executor;
    // Two calls give two strands, which don't exclude each other: work that must be serial has to
    // share one result.
    return asio::make_strand(executor);
}

}  // namespace quillomare::net
