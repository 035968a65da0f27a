// Placeholder until the control codes land.
#include <stdexcept>

#include "device/genctl.h"

int genctl::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                            int& outRet) {
    return ZRNVDevice::DeviceIoControl(code, in, inLen, out, outLen, outRet);
}

double genctl::Get_Value(unsigned int, const std::string&) const {
    throw std::out_of_range("数据未就绪");
}

template <class R, class P, int C>
bool VorDataDevice<R, P, C>::LoadFromCache(const unsigned char*, int) {
    // Refuses every image and leaves the record and its ready flag as they were.
    return false;
}
// Emits the member for GenctlBase here, since the header only declares it.
template bool GenctlBase::LoadFromCache(const unsigned char*, int);
