#pragma once

// Ending the program while it talks to a peer (a signal, a shutdown): a request not yet sent is
// not sent, and one already sent is given a short grace to be answered, so that the answer to
// what the peer has done is not lost. The program stops the exchanges; the transfers obey.
// Process-wide; every function may be called from any thread.
namespace fiscal {

// From this call on no request is sent, and a request whose bytes have begun to leave is given
// graceMs from now to be answered, then abandoned. Later calls change nothing.
void StopExchanges(int graceMs);
bool ExchangesStopped();
// The exchanges are stopped and the grace of a request already sent is over.
bool ExchangeGraceOver();
// Lets requests be sent again (tests).
void ResumeExchanges();

// Some thread has a request whose bytes have begun to leave and whose answer is not read yet.
bool AnswerAwaited();

// Marks, from Begin until it goes, a request whose answer is awaited.
class AwaitedAnswer {
public:
    AwaitedAnswer() = default;
    AwaitedAnswer(const AwaitedAnswer&) = delete;
    AwaitedAnswer& operator=(const AwaitedAnswer&) = delete;
    ~AwaitedAnswer();

    // The first call counts; later ones change nothing.
    void Begin();
    bool Begun() const { return begun_; }
    // The answer is no longer awaited (also when it goes).
    void End();

private:
    bool begun_ = false;
    bool ended_ = false;
};

}  // namespace fiscal
