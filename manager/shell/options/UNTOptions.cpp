/*
 * Moves the options between the registry and TUserOptions by walking one table of value names,
 * mask bits and members. Loading ends by passing the bits of the values it could not read to
 * SaveOptions, which stores their defaults; SaveOption takes the same path with a mask of one bit.
 */
#include "UNTOptions.h"

#include "UNTRegistry.h"

namespace {

struct OptionValue {
    const char16_t* name;
    uint32_t bit;
    bool TUserOptions::*member;
};

// An option without a row here is neither loaded nor saved, whatever the mask says.
constexpr OptionValue kOptionValues[] = {
    {u"AskOnExit", kOptionAskOnExit, &TUserOptions::AskOnExit},
    {u"AskOnExecute", kOptionAskOnExecute, &TUserOptions::AskOnExecute},
    {u"AskOnPurge", kOptionAskOnPurge, &TUserOptions::AskOnPurge},
    {u"RealTimeDrag", kOptionRealTimeDrag, &TUserOptions::RealTimeDrag},
    {u"AskOnDirectionChanged", kOptionAskOnDirectionChanged, &TUserOptions::AskOnDirectionChanged},
    {u"AskOnProfileChanged", kOptionAskOnProfileChanged, &TUserOptions::AskOnProfileChanged},
};

}  // namespace

TUserOptions LoadOptions() {
    TUserOptions options;
    uint32_t unreadable = 0;
    {
        TORVRegistry registry;
        if (!registry.OpenKeyReadOnly(QString::fromUtf16(kORVOptionsKey))) {
            return options;
        }
        for (const OptionValue& value : kOptionValues) {
            const QString name = QString::fromUtf16(value.name);
            if (!registry.ValueExists(name)) {
                continue;
            }
            try {
                options.*value.member = registry.ReadBool(name);
            } catch (const ERegistryException&) {
                // ReadBool throws before the assignment, so the member still holds its default
                // when it is written back.
                unreadable |= value.bit;
            }
        }
    }
    if (unreadable) {
        SaveOptions(options, unreadable);
    }
    return options;
}

void SaveOptions(const TUserOptions& options, uint32_t mask) {
    TORVRegistry registry;
    if (!registry.OpenKey(QString::fromUtf16(kORVOptionsKey), true)) {
        return;
    }
    for (const OptionValue& value : kOptionValues) {
        if (mask & value.bit) {
            // Caught for each value, so one refused write does not keep the others from being
            // stored.
            try {
                registry.WriteBool(QString::fromUtf16(value.name), options.*value.member);
            } catch (const ERegistryException&) {
            }
        }
    }
}

// Every member gets the value, but the mask lets only the one for `bit` reach the registry.
void SaveOption(uint32_t bit, bool value) {
    TUserOptions options;
    for (const OptionValue& option : kOptionValues) {
        options.*option.member = value;
    }
    SaveOptions(options, bit);
}
