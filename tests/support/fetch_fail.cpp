// Preloaded into genctl-host: the $GENCTL_FAIL_FETCH-th text of the data report, as the
// plug-in writes it for control code 801, fails as an allocation does, whatever memory the
// machine has. Every other call is jsoncpp's own.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <json/json.h>

Json::String Json::FastWriter::write(const Json::Value& root) {
    static std::atomic<int> calls{0};
    const char* failAt = std::getenv("GENCTL_FAIL_FETCH");
    if (failAt && ++calls == std::atoi(failAt)) throw std::bad_alloc();
    // The member called as the function it is: the result's address first, then this.
    using Write = Json::String (*)(Json::FastWriter*, const Json::Value&);
    static const auto real = reinterpret_cast<Write>(
        ::dlsym(RTLD_NEXT, "_ZN4Json10FastWriter5writeB5cxx11ERKNS_5ValueE"));
    if (!real) std::abort();
    return real(this, root);
}
