#include "acc/talvik/accerror.h"

#include "acctexts_texts.h"

namespace morvi {

const char* AccErrorText(std::int32_t code) {
    using namespace acc_texts;
    static const char* const kEngineTexts[] = {
        ErrorText0,  ErrorText1,  ErrorText2,  ErrorText3,  ErrorText4,  ErrorText5,  ErrorText6,
        ErrorText7,  ErrorText8,  ErrorText9,  ErrorText10, ErrorText11, ErrorText12, ErrorText13,
        ErrorText14, ErrorText15, ErrorText16, ErrorText17, ErrorText18, ErrorText19, ErrorText20,
        ErrorText21, ErrorText22, ErrorText23, ErrorText24, ErrorText25, ErrorText26, ErrorText27,
        ErrorText28, ErrorText29, ErrorText30, ErrorText31, ErrorText32,
    };
    static const char* const kNodeTexts[] = {
        ErrorText1000, ErrorText1001, ErrorText1002, ErrorText1003, ErrorText1004,
    };
    constexpr std::int32_t kEngineCount = sizeof(kEngineTexts) / sizeof(kEngineTexts[0]);
    constexpr std::int32_t kNodeCount = sizeof(kNodeTexts) / sizeof(kNodeTexts[0]);
    if (code >= 0 && code < kEngineCount) {
        return kEngineTexts[code];
    }
    if (code >= kAccErrNodeUnavailable && code < kAccErrNodeUnavailable + kNodeCount) {
        return kNodeTexts[code - kAccErrNodeUnavailable];
    }
    return code > 1000 ? ErrorTextCenterUnknown : ErrorTextUnknown;
}

}  // namespace morvi
