#include "platform/linux/files/HeldFile.h"

#include "platform/linux/files/FileReader.h"

#include <fcntl.h>
#include <unistd.h>

namespace twk {

bool HeldFile::read(std::string &buffer, std::size_t cap) {
  buffer.clear();
  if (!fd_)
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_)
    return false;
  if (rereadFromStart(fd_.get(), buffer, cap))
    return true;
  fd_.reset();
  return false;
}

} // namespace twk
