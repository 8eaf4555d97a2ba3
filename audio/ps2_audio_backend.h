// PS2AudioBackend: plays the game's sound commands as one-shot host sounds. It grows with the IOP's
// sound service; the runtime records here whether the host audio device is open.
#pragma once

class PS2AudioBackend {
public:
    bool deviceOpen = false;
};
