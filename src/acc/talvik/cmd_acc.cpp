// Placeholders so that the engine links until the acceleration sequences land here.
#include "acc/talvik/accapi.h"
#include "acc/talvik/accapp.h"
#include "acc/talvik/rundata.h"

namespace morvi {

int IAccAPI::StartAcc(const char* /*param*/, std::uint32_t /*len*/) { return kAccErrBadState; }

int IAccAPI::StopAcc() { return kAccErrAlreadyStopped; }

void IAccAPI::GetAccelerateInfo(int /*info_code*/) {}

int IAccAPI::GetAccState() { return GetRunData().GetState(); }

int AccApp::StartAccelerator() { return kAccErrBadState; }

int AccApp::StopAccelerator(int /*reason*/) { return kAccErrAlreadyStopped; }

}  // namespace morvi
