// A device whose counter a DMA channel copies into memory on request: the
// north bridges' millisecond mirror, served by the DMA controller's channel 7.
#pragma once

namespace qze::emu {

class MirrorSource {
public:
    virtual bool mirror_request() = 0;

protected:
    ~MirrorSource() = default;
};

}  // namespace qze::emu
