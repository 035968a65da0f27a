// The generator-set controller device.
#pragma once

#include <string>

#include "device/genctl_data.h"
#include "device/vor_data_device.h"

using GenctlBase = VorDataDevice<genctl_Data_t, SPModbus, 5156>;

class genctl : public GenctlBase {
public:
    genctl();
    ~genctl() override;

    double Get_Value(unsigned int id, const std::string& name) const override;
    int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                        int& outRet) override;
    int InitSetting(const Json::Value& settings) override;
    int RefreshStatus() override;
    int process_payload(SPModbus::tab_type table, unsigned int length) override;
    void RunCheckThreshold() override;
    void GenJsonData() override;

protected:
    int ctrlResult_ = -1;  // last register write: -1 none or pending, 1 confirmed, 3 not
    int ctrlExpect_ = -1;  // what the write reply must echo

private:
    friend struct DeviceProbe;  // tests look inside
};
