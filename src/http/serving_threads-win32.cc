/*
 * Counts one loop per hardware thread, or one when that number is unknown.
 */
#include <algorithm>
#include <thread>

#include "http/serving_threads.h"

namespace ziphost::http {

size_t LoopsForThisMachine() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace ziphost::http
