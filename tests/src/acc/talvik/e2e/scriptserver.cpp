#include "tests/src/acc/talvik/e2e/scriptserver.h"

#include "tests/childprocess.h"

namespace qse2e {

std::wstring StandinDir() {
    const std::wstring own = qstest::TestProgramDir();
    if (GetFileAttributesW((own + L"\\Quilora.exe").c_str()) != INVALID_FILE_ATTRIBUTES) return own;
    return own.substr(0, own.find_last_of(L'\\')) + L"\\tests";
}

std::string UnixPath(const std::string& path) {
    std::string out;
    return qstest::UnixPath(qstest::Wide(path), out) ? out : std::string();
}

std::string JsonQuote(const std::string& bytes) { return qstest::JsonQuoteBytes(bytes); }

std::string JsonQuoteUtf8(const std::string& utf8) { return qstest::JsonQuoteUtf8(utf8); }

bool ScriptServer::Start(const std::string& script, const std::string& args, std::string& error) {
    qstest::StandinServerOptions options;
    options.script = StandinDir() + L"\\" + qstest::Wide(script);
    options.arguments = qstest::Wide(args);
    options.name = script;
    options.connect_ms = 60000;
    return m_server.Start(options, error);
}

}  // namespace qse2e
