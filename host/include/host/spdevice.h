// Stand-in for the host framework's serial device base.
#pragma once

#include "host/api.h"

#include "host/vdevice.h"

enum EnumParity { PARITY_NONE, PARITY_ODD, PARITY_EVEN };

// Still abstract: a subclass has to supply InitSetting, RoundDone and the raw LoadFromCache. The
// serial calls have defaults that return 0 or false, so a driver overrides just those it needs.
class HOST_API ZRNSPDevice : public ZRNVDevice {
public:
    ZRNSPDevice();
    ~ZRNSPDevice() override;

    void Reset() override;
    int Init(std::weak_ptr<ZRNController> controller, unsigned int dataId,
             const Json::Value& settings) override;

    virtual int RefreshStatus();
    virtual int process(unsigned char* data, unsigned int length);
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int length);
    virtual int SendParityData(const unsigned char* data, unsigned int length, EnumParity parity);
    virtual int OpenPort();
    virtual int ClosePort();

    // Stays 0 until a subclass sets baudRate_; this base's own code does not assign it.
    int BaudRate() const { return baudRate_; }

protected:
    int pollStep_ = 0;
    std::uint8_t hostFlag_ = 0;
    int baudRate_ = 0;
};
