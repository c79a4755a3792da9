#pragma once

// TPersistent, the base of the settings objects that copy themselves from another with Assign.

namespace fiscal {

// Base of the settings objects that copy themselves from another object of a kind they know.
class TPersistent {
public:
    virtual ~TPersistent() = default;
    // Copies the fields of Source when it is of a kind this object knows; see each override for
    // what happens with other sources.
    virtual void Assign(const TPersistent* Source) = 0;

protected:
    TPersistent() = default;
    TPersistent(const TPersistent&) = default;
    TPersistent& operator=(const TPersistent&) = default;
};

}  // namespace fiscal
