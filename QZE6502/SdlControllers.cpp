/*
 * Polls the game controllers through SDL and turns them into a list of Controller records. Each
 * poll refreshes SDL's state, closes the pads that have gone, opens new ones and rewrites the list
 * in place. The open handles are kept by instance id between polls, and the destructor closes them
 * before it quits the subsystem.
 */
#include "QZE6502/SdlControllers.h"

#include <chrono>

#include "QZE6502/SdlAudio.h"

namespace qze::app {

namespace {

// Full travel one way gives 1.0, the other -32768 / 32767, a hair beyond -1.
double axis(SDL_GameController* pad, SDL_GameControllerAxis which) {
    return SDL_GameControllerGetAxis(pad, which) / 32767.0;
}

bool button(SDL_GameController* pad, SDL_GameControllerButton which) {
    return SDL_GameControllerGetButton(pad, which) != 0;
}

}  // namespace

SdlControllers::SdlControllers(std::function<double()> now) : now_(std::move(now)) {
    prepareSdl();
    // There is no SDL window: read the controllers whichever window has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    subsystem_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (subsystem_) {
        // Nobody drains SDL's event queue: let nothing pile up there.
        SDL_JoystickEventState(SDL_IGNORE);
        SDL_GameControllerEventState(SDL_IGNORE);
    }
}

SdlControllers::~SdlControllers() {
    for (auto& [id, pad] : open_) SDL_GameControllerClose(pad);
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

double SdlControllers::steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The returned reference is to the member list, which the next call may rewrite; copy what must
// last longer.
const std::vector<Controller>& SdlControllers::controllers() {
    if (!subsystem_) return current_;
    if (open_.empty()) {
        // Nothing to read: SDL's device scan waits for its turn.
        const double now = now_();
        // A first pad can thus show up as much as lookGap late; once one is open, every call
        // polls.
        if (now < nextLook_) return current_;
        nextLook_ = now + lookGap;
    }
    // With SDL's controller events ignored, this call is what brings the button and axis state up
    // to date.
    SDL_GameControllerUpdate();
    for (auto it = open_.begin(); it != open_.end();) {
        if (SDL_GameControllerGetAttached(it->second)) {
            ++it;
            continue;
        }
        SDL_GameControllerClose(it->second);
        it = open_.erase(it);
    }
    // Entries are reused from poll to poll, names included: no allocation while nothing is plugged in or out.
    size_t used = 0;
    int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        if (!SDL_IsGameController(index)) continue;
        // The index is only a place in SDL's present list and can shift when a pad is unplugged;
        // the instance id stays the same while the pad is connected.
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        auto it = open_.find(id);
        if (it == open_.end()) {
            SDL_GameController* pad = SDL_GameControllerOpen(index);
            if (!pad) continue;
            it = open_.emplace(id, pad).first;
        }
        SDL_GameController* pad = it->second;
        if (current_.size() <= used) current_.emplace_back();
        // The slot may hold another pad's values from the last poll, so each field set here is
        // written on every pass, and a missing name is reset.
        Controller& c = current_[used++];
        c.id = static_cast<uint64_t>(id);
        c.profile = Controller::Profile::extended;
        c.up = button(pad, SDL_CONTROLLER_BUTTON_DPAD_UP);
        c.down = button(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        c.left = button(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
        c.right = button(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
        c.a = button(pad, SDL_CONTROLLER_BUTTON_A);
        c.b = button(pad, SDL_CONTROLLER_BUTTON_B);
        c.x = button(pad, SDL_CONTROLLER_BUTTON_X);
        c.y = button(pad, SDL_CONTROLLER_BUTTON_Y);
        c.stickX = axis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        c.stickY = -axis(pad, SDL_CONTROLLER_AXIS_LEFTY);  // SDL's y grows downwards
        if (const char* name = SDL_GameControllerName(pad); name && *name)
            c.vendorName = name;
        else
            c.vendorName.reset();
    }
    // Drops leftover entries: after three pads, a poll that finds two cuts the third.
    current_.resize(used);
    return current_;
}

}  // namespace qze::app
