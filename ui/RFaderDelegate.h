#pragma once

class RFader;

// Told of every change of a fader's value; `isFinal` is false while a drag is under way.
class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;
    virtual void faderValueChanged (RFader* fader, bool isFinal) = 0;
};
