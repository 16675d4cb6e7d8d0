#include "thread/taskthread.h"

namespace morvi {

// The one instantiation the system uses is compiled once, here.
template class BasicTaskQueue<std::string>;
template class BasicTaskThread<std::string>;

}  // namespace morvi
