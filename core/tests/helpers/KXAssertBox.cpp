// A stand-in for the outside assertion dialog: answers what KXASSERT_BOX_ANSWER says and prints
// the choices it was offered.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int KXAssertBox(const char16_t*, const char16_t* choices) {
    std::printf("box=");
    for (const char16_t* c = choices; c && *c; ++c) {
        std::putchar(*c < 0x80 ? static_cast<char>(*c) : '?');
    }
    std::printf("\n");
    std::fflush(stdout);
    const char* answer = std::getenv("KXASSERT_BOX_ANSWER");
    return answer ? std::atoi(answer) : -1;
}
