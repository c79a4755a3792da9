#pragma once

// A clock whose pause lets the point of sale finish writing a file: each Sleep is counted and runs
// the given action instead of waiting.

#include "platform/core/clock.h"

#include <functional>

namespace fiscal::test {

class RelogioDaVenda : public Clock {
public:
    std::function<void()> aoEsperar;
    int pausas = 0;
    void Sleep(int) override
    {
        ++pausas;
        if (aoEsperar)
            aoEsperar();
    }
};

}  // namespace fiscal::test
