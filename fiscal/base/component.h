#pragma once

// TRORuComponent, the base of the library's non-visual components (e-mail sender, integrator,
// invoice component, printouts), and the log hook they share.

#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/core/persistent.h"

namespace fiscal {

// Log hook of the components: receives each line; setting Tratado marks it handled.
using TRORuGravarLog = std::function<void(const QString& ALogLine, bool& Tratado)>;

enum class TOperation { opInsert, opRemove };

// Base of the library's non-visual components (e-mail sender, integrator, invoice component,
// printouts). It carries the owner given at creation and the About text, and tells the components
// that asked for it (FreeNotification) when it is destroyed, so links to it can be cleared.
class TRORuComponent : public TPersistent {
public:
    explicit TRORuComponent(TRORuComponent* AOwner = nullptr) : owner_(AOwner) {}
    ~TRORuComponent() override
    {
        // Each watcher hears once that this component goes; the links both ways are dropped first.
        std::vector<TRORuComponent*> watchers;
        watchers.swap(notify_);
        for (TRORuComponent* w : watchers)
            w->Unlink(this);
        for (TRORuComponent* w : watchers)
            w->Notification(this, TOperation::opRemove);
    }
    TRORuComponent(const TRORuComponent&) = delete;
    TRORuComponent& operator=(const TRORuComponent&) = delete;

    TRORuComponent* Owner() const { return owner_; }
    QString About() const { return QStringLiteral("RORu"); }

    // Components copy nothing by default; those with settings override it.
    void Assign(const TPersistent* /*Source*/) override {}

    // From now on AComponent is told (Notification with opRemove) when this component is
    // destroyed, and this component when AComponent is.
    void FreeNotification(TRORuComponent* AComponent)
    {
        if (AComponent == nullptr || AComponent == this)
            return;
        Link(AComponent);
        AComponent->Link(this);
    }
    void RemoveFreeNotification(TRORuComponent* AComponent)
    {
        if (AComponent == nullptr)
            return;
        Unlink(AComponent);
        AComponent->Unlink(this);
    }

protected:
    // Called on the watchers of a component being destroyed; AComponent must only be compared.
    virtual void Notification(TRORuComponent* /*AComponent*/, TOperation /*Operation*/) {}

private:
    void Link(TRORuComponent* c)
    {
        if (std::find(notify_.begin(), notify_.end(), c) == notify_.end())
            notify_.push_back(c);
    }
    void Unlink(TRORuComponent* c) { notify_.erase(std::remove(notify_.begin(), notify_.end(), c), notify_.end()); }

    TRORuComponent* owner_;
    std::vector<TRORuComponent*> notify_;
};

}  // namespace fiscal
