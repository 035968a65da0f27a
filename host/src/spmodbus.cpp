/*
 * Turns a driver's Modbus calls into requests and hands the replies back. Each call goes through
 * submit(), which reports it to the observer and then either queues it or answers it on the spot.
 * Queued requests leave in order through DeliverNext(), and deliver() ends each one in exactly one
 * of process_payload or on_error.
 */
#include "host/spmodbus.h"

#include <utility>

#include "host/observer.h"

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

int SPModbus::InitSetting(const Json::Value& settings) {
    auto* o = HostObserver();
    return o ? o->initSetting(settings) : 0;
}

int SPModbus::modbus_read_input_bits(int address, int count) {
    return submit({2, address, count, {}});
}

int SPModbus::modbus_read_registers(int address, int count) {
    return submit({3, address, count, {}});
}

int SPModbus::modbus_read_input_registers(int address, int count) {
    return submit({4, address, count, {}});
}

int SPModbus::modbus_write_register(int address, int value) {
    return submit({6, address, 1, {static_cast<std::uint16_t>(value)}});
}

int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
    host::ModbusRequest request{16, address, count, {}};
    // The values are copied, so the caller's array may go away before delivery. A null array
    // leaves the list empty.
    if (count > 0 && values) request.values.assign(values, values + count);
    return submit(std::move(request));
}

int SPModbus::submit(host::ModbusRequest request) {
    if (auto* o = HostObserver()) o->request(request);
    if (deliverInline_) {
        // The driver's callback runs before the request call returns, so callbacks that send
        // further requests nest.
        deliver(request);
    } else {
        queue_.push_back(std::move(request));
    }
    return 0;
}

bool SPModbus::DeliverNext() {
    if (queue_.empty()) return false;
    host::ModbusRequest request = std::move(queue_.front());
    // Removed before delivery, because the callback may queue new requests.
    queue_.pop_front();
    deliver(request);
    return true;
}

int SPModbus::DeliverAll(int limit) {
    int delivered = 0;
    while (delivered < limit && DeliverNext()) ++delivered;
    return delivered;
}

void SPModbus::deliver(const host::ModbusRequest& request) {
    // Having no transport counts as a failed request.
    const bool ok = transport_ && transport_->execute(request, replyBits_, kReplyBits,
                                                      replyRegisters_, kReplyRegisters);
    if (!ok) {
        on_error();
        return;
    }
    const tab_type table = request.function == 2   ? TAB_INPUT_BITS
                           : request.function == 4 ? TAB_INPUT_REGISTERS
                                                   : TAB_REGISTERS;
    // Writes yield an echo: one register for function 6, two for function 16.
    const int length = request.function == 6 ? 1 : request.function == 16 ? 2 : request.count;
    process_payload(table, static_cast<unsigned int>(length));
}
