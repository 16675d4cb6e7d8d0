// QuiloraSpeed entry. The client starts the engine with "start-tavc"; anything else ends at once.
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "start-tavc") != 0) {
        return -1;
    }
    return 0;
}
