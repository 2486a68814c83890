// A small backplane module for the base's tests. Module commands:
// 32 echoes its payload; 33 asks to be retried while `hold` is set; 34 posts
// event 40 from inside the command; 35 reads (payload byte 2 = 1: writes)
// object u16 at 0 as bytes 0-1 and 8-10 with an empty segment between;
// 36 fills `buffer` from the host; 37 replies with `long_reply` bytes though
// it declares none; 38 declares and sends 300 bytes. Writing module register
// 0 posts event type v with tag 7. The hooks record what the base asked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cards/DpCard.h"

namespace qze::emu::test {

class TestCard final : public DpCard {
public:
    static Identity make() {
        Identity id;
        id.module_id = 0x42;
        id.class_byte = 0x09;
        id.product = 0x1234;
        id.revision = 3;
        id.banks = 2;
        id.capabilities = {0x06, 1, 2, 3, 4, 5, 6, 7};
        id.name = "test module";
        id.version_a = 0x0102;
        id.version_b = 0x0304;
        return id;
    }
    // 64 KB with a 16 KB window at 0xF00000 and 4 KB reserved at the top.
    static Identity windowed() {
        Identity id = make();
        id.banks = 1;
        id.window_length = 0x4000;
        id.window_address = 0xF00000;
        id.reserved = 0x1000;
        return id;
    }
    explicit TestCard(Identity id = make()) : DpCard(std::move(id)) {}

    void module_write(u32 offset, u8 value) override {
        if (offset == 0) post_event(value, 7, 0, {});
    }
    bool module_command(const Command& c, Reply& reply) override {
        switch (c.type) {
        case 32:
            for (u32 i = 0; i < c.length; ++i) reply.put8(c.payload[i]);
            return false;
        case 33: return hold;
        case 34: {
            u8 b = 0x5A;
            post_event(40, c.tag, 1, {&b, 1});
            return false;
        }
        case 35: {
            const Object* o = find_object(c.u16_at(0));
            if (!o) {
                reply.status = BAD_OBJECT;
                return false;
            }
            start_segment_transfer(c.u8_at(2) ? HOST_TO_MODULE : MODULE_TO_HOST, c.tag, c.type, c.u16_at(0),
                                   {{o->offset, 2}, {o->offset + 4, 0}, {o->offset + 8, 3}});
            return false;
        }
        case 36: start_buffer_transfer(c.tag, c.type, buffer); return false;
        case 37:
            for (u32 i = 0; i < long_reply; ++i) reply.put8(static_cast<u8>(i));
            return false;
        case 38:
            for (u32 i = 0; i < 300; ++i) reply.put8(static_cast<u8>(i));
            return false;
        default: reply.status = UNKNOWN; return false;
        }
    }
    int command_size(u8 type) override {
        switch (type) {
        case 32: return 16;
        case 35: return 3;
        default: return type <= 38 ? 0 : -1;
        }
    }
    int reply_size(u8 type) override { return type == 32 ? 16 : type == 38 ? 300 : 0; }
    bool is_data_command(u8 type) override { return type == 36; }
    void append_reply(const Command& c, Ids& ids) override {
        if (c.type == 35) ids.add(c.u16_at(0));
    }
    u32 status_bits(u32) override { return 0xF0F0F0F0; }
    bool memory_in_use(u32 offset, u32 length) override {
        return u64{offset} < u64{in_use.offset} + in_use.length && u64{in_use.offset} < u64{offset} + length;
    }
    void data_block(u8 type, u16 id, u8& status, std::vector<u8>& extra) override {
        (void)type;
        (void)id;
        extra.push_back(0xDB);
        if (status == DONE) status = block_status;
    }
    void data_done(u8 type, u16 id, u8 status) override { done.push_back({type, id, status}); }
    void object_removed(u16 id) override { removed.push_back(id); }
    u8 object_busy(u16 id) override { return id == busy_id ? u8{0x41} : u8{DONE}; }
    u32 object_length(u16 id, u32 stored) override { return id == short_id ? 3 : stored; }

    struct Done {
        u8 type;
        u16 id;
        u8 status;
        bool operator==(const Done&) const = default;
    };

    bool hold = false;
    u32 long_reply = 0;
    u8 block_status = DONE;
    Segment in_use{0, 0};
    u16 busy_id = 0;
    u16 short_id = 0;
    std::vector<u8> buffer = std::vector<u8>(4, 0);
    std::vector<Done> done;
    std::vector<u16> removed;
};

}  // namespace qze::emu::test
