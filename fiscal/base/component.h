#pragma once

#include <QString>

#include "platform/core/persistent.h"

namespace fiscal {

// Base of the library's non-visual components (e-mail sender, integrator, invoice component,
// printouts). It carries the owner given at creation and the About text; nothing else.
class TRORuComponent : public TPersistent {
public:
    explicit TRORuComponent(TRORuComponent* AOwner = nullptr) : owner_(AOwner) {}
    ~TRORuComponent() override = default;
    TRORuComponent(const TRORuComponent&) = delete;
    TRORuComponent& operator=(const TRORuComponent&) = delete;

    TRORuComponent* Owner() const { return owner_; }
    QString About() const { return QStringLiteral("RORu"); }

    // Components copy nothing by default; those with settings override it.
    void Assign(const TPersistent* /*Source*/) override {}

private:
    TRORuComponent* owner_;
};

}  // namespace fiscal
