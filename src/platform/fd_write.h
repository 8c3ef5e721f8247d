// Writing a whole buffer to a file descriptor, across short writes and interrupted calls.
#pragma once

#include <cstddef>

namespace qv {

// Returns false with errno set when the descriptor takes no more (EIO where write returned 0).
bool writeAllToFd(int fd, const char* data, size_t size);

}  // namespace qv
