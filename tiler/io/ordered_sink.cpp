#include "io/ordered_sink.h"

#include "io/thrown_cause.h"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <exception>
#include <mutex>

bool make_in_order(long count, std::size_t slots,
                   const std::function<void(long, std::size_t)>& make,
                   const std::function<bool(long, std::size_t)>& use)
{
    if (count <= 0)
        return true;
    if (slots == 0)
        return false;
    // The pipeline's last filter is serial and in order, so the live tokens
    // are always the items [oldest unused, newest made]; with `slots` tokens
    // the slot of a new item has been used already.
    std::atomic<bool> stop{false};
    long next = 0;  // next item to start, touched by the first filter only
    long used = 0;  // items used, touched by the last filter only
    const auto slot_of = [slots](long item) { return static_cast<std::size_t>(item) % slots; };
    std::mutex thrown_mutex;
    std::exception_ptr thrown;  // the first exception of make or use
    const auto keep = [&](std::exception_ptr error) {
        const std::lock_guard<std::mutex> lock(thrown_mutex);
        if (!thrown)
            thrown = std::move(error);
    };
    try {
        // Isolated: a thread waiting here for the pipeline takes no unrelated
        // task of the pool (a background image) and returns when it ends.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_pipeline(
                slots,
                tbb::make_filter<void, long>(tbb::filter_mode::serial_in_order,
                                             [&](tbb::flow_control& control) -> long {
                                                 if (stop || next >= count) {
                                                     control.stop();
                                                     return 0;
                                                 }
                                                 return next++;
                                             }) &
                    tbb::make_filter<long, long>(tbb::filter_mode::parallel,
                                                 [&](long item) {
                                                     if (stop)
                                                         return item;
                                                     try {
                                                         make(item, slot_of(item));
                                                     } catch (...) {
                                                         keep(std::current_exception());
                                                         stop = true;
                                                     }
                                                     return item;
                                                 }) &
                    tbb::make_filter<long, void>(tbb::filter_mode::serial_in_order,
                                                 [&](long item) {
                                                     if (stop)
                                                         return;
                                                     if (use(item, slot_of(item)))
                                                         ++used;
                                                     else
                                                         stop = true;
                                                 }));
        });
    } catch (...) {
        keep(std::current_exception());
        stop = true;
    }
    // Memory running out in a painter or encoder is a failure to make the
    // item; anything else is a fault, for the caller to hear of as it was.
    if (thrown && !out_of_memory(thrown))
        std::rethrow_exception(thrown);
    return !stop && used == count;
}
