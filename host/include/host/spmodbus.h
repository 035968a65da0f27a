// Stand-in for the host framework's Modbus master device base.
#pragma once

#include "host/api.h"

#include <cstdint>
#include <deque>
#include <iostream>

#include "host/modbus_request.h"
#include "host/spdevice.h"

class HOST_API SPModbus : public ZRNSPDevice {
public:
    enum tab_type { TAB_BITS, TAB_INPUT_BITS, TAB_REGISTERS, TAB_INPUT_REGISTERS };

    static constexpr int kReplyBits = 2000;
    static constexpr int kReplyRegisters = 125;

    SPModbus();
    ~SPModbus() override;

    int InitSetting(const Json::Value& settings) override;

    virtual int process_payload(tab_type table, unsigned int length) = 0;
    virtual int on_error() {
        std::cout << "SPModbus get error" << std::endl;
        return 0;
    }

    // Requests: each is queued and answered later through process_payload or on_error.
    int modbus_read_input_bits(int address, int count);
    int modbus_read_registers(int address, int count);
    int modbus_read_input_registers(int address, int count);
    int modbus_write_register(int address, int value);
    int modbus_write_registers(int address, int count, const unsigned short* values);

    // Host side: the transport that answers requests, and the pump that delivers replies.
    void SetTransport(host::ModbusTransport* transport) { transport_ = transport; }
    // Answer inside the request call instead of queueing (some masters do).
    void SetDeliverInline(bool inline_) { deliverInline_ = inline_; }
    std::size_t PendingRequests() const { return queue_.size(); }
    // Answers the oldest queued request; false when none is queued.
    bool DeliverNext();
    // Answers queued requests, including those that replies queue, until none is left
    // or `limit` replies have been delivered. Returns the number delivered.
    int DeliverAll(int limit = 1000);

protected:
    std::uint8_t replyBits_[kReplyBits] = {};
    std::uint16_t replyRegisters_[kReplyRegisters] = {};

private:
    int submit(host::ModbusRequest request);
    void deliver(const host::ModbusRequest& request);

    host::ModbusTransport* transport_ = nullptr;
    bool deliverInline_ = false;
    std::deque<host::ModbusRequest> queue_;
};
