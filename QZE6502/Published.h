// Fields of an observed model: setting one tells the model's observers which
// field changed, every time it is set (callers that want "only when it
// changes" say so with setIfChanged). A field may carry a change handler that
// runs after the observers were told. Main thread only.
#pragma once

#include <functional>
#include <utility>

#include <QObject>

namespace qze::app {

// The fields the Emulator publishes, for observers that watch only some.
enum class Field {
    halted,
    waiting,
    appleMode,
    cartridge,
    drives,
    crt,
    commandKeys,
    catalog,
    choosingRoms,
    choosingDisk,
    choice,
    is65816,
    hasPanel,
    paused,
    choosingMachine,
    choosingLabels,
    panel,
    powered,
    capsLight,
    speed,
    speeds,
    failure,
    cardNote,
    cardFetching,
    sdName,
    sdBusy,
    sdProtected,
    sdReadOnly,
    choosingCard,
    serialCaps,
    serialPacing,
    joystickKeys,
    startIgnored,
    panelNote,
    measuredHz,
};

class Observed : public QObject {
    Q_OBJECT
public:
    void notify(Field field) { emit changed(field); }

signals:
    void changed(qze::app::Field field);
};

// Owner: any model with notify(Key); the Emulator's fields by default.
template <typename T, typename Owner = Observed, typename Key = Field>
class Published {
public:
    Published(Owner& owner, Key field, T value = T()) : owner_(owner), field_(field), value_(std::move(value)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        value_ = std::move(value);
        owner_.notify(field_);
        if (didSet) didSet();
    }
    void setIfChanged(T value) {
        if (!(value_ == value)) set(std::move(value));
    }

    std::function<void()> didSet;

private:
    Owner& owner_;
    Key field_;
    T value_;
};

}  // namespace qze::app
