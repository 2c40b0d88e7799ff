// The emulated device as a stand-in for Web MIDI: createEmulatedMidiAccess()
// gives an object shaped like the MIDIAccess a browser gives, with one input
// and one output port that lead to the emulated device (kivu-emulator.wasm,
// loaded from beside this script). Plain ES2017, no modules: the one global
// is createEmulatedMidiAccess.
//
// The device's session runs on explicit time; this script drives it from the
// page's event loop. Every deadline is absolute (performance.now()), so a
// timer that fires late never moves later events; a timer only wakes a
// message-channel task that delivers what is due, so host code answering
// inside a delivery never builds the nested timers that browsers clamp.
(function (global) {
  'use strict';

  const scriptUrl = (global.document && document.currentScript && document.currentScript.src) ||
    (global.location ? global.location.href : '');

  const EVENT_MESSAGE = 0;
  const EVENT_AWAY = 1;
  const EVENT_BACK = 2;
  // How long before a deadline the timer hands over to message-channel turns.
  const FINAL_APPROACH_MS = 1;

  let factoryPromise = null;

  // The module's factory (kivu-emulator.js), loaded once, from beside this
  // script unless the page loaded it already.
  function loadFactory() {
    if (typeof global.KivuEmulatorModule === 'function') {
      return Promise.resolve(global.KivuEmulatorModule);
    }
    if (!factoryPromise) {
      factoryPromise = new Promise(function (resolve, reject) {
        const script = document.createElement('script');
        script.src = new URL('kivu-emulator.js', scriptUrl).href;
        script.onload = function () {
          if (typeof global.KivuEmulatorModule === 'function') {
            resolve(global.KivuEmulatorModule);
          } else {
            reject(new Error('kivu-emulator.js did not define KivuEmulatorModule'));
          }
        };
        script.onerror = function () {
          factoryPromise = null;
          reject(new Error('kivu-emulator.js could not be loaded'));
        };
        document.head.appendChild(script);
      });
    }
    return factoryPromise;
  }

  function invalidState(message) {
    return new DOMException(message, 'InvalidStateError');
  }

  // An event with read-only extra members, as the browser's own events have.
  function makeEvent(type, members) {
    const event = new Event(type);
    Object.keys(members).forEach(function (name) {
      Object.defineProperty(event, name, { value: members[name], enumerable: true });
    });
    return event;
  }

  // EventTarget plus an on<type> handler property, as a browser's ports have.
  function defineHandler(target, type, onSet) {
    let handler = null;
    let listener = null;
    Object.defineProperty(target, 'on' + type, {
      enumerable: true,
      get: function () { return handler; },
      set: function (value) {
        if (listener) {
          target.removeEventListener(type, listener);
          listener = null;
        }
        handler = typeof value === 'function' ? value : null;
        if (handler) {
          listener = function (event) { return handler.call(target, event); };
          target.addEventListener(type, listener);
          if (onSet) onSet();
        }
      }
    });
  }

  // Whole messages from the bytes of one send: a browser accepts several
  // MIDI messages in one call but never a stray data byte or an open SysEx.
  function splitMessages(bytes) {
    const messages = [];
    let i = 0;
    while (i < bytes.length) {
      const status = bytes[i];
      let end;
      if (status === 0xF0) {
        end = bytes.indexOf(0xF7, i + 1);
        if (end < 0) throw new TypeError('System exclusive message is not ended by end of system exclusive.');
        for (let j = i + 1; j < end; ++j) {
          if (bytes[j] >= 0x80) throw new TypeError('System exclusive message contains a status byte at index ' + j + '.');
        }
        end += 1;
      } else if (status < 0x80) {
        throw new TypeError('Running status is not allowed at index ' + i + ' (' + status + ').');
      } else if (status === 0xF7) {
        throw new TypeError('Unexpected end of system exclusive message at index ' + i + '.');
      } else {
        const length = status >= 0xF8 ? 1
          : status === 0xF1 || status === 0xF3 ? 2
          : status === 0xF2 ? 3
          : status >= 0xF4 ? 1
          : (status & 0xF0) === 0xC0 || (status & 0xF0) === 0xD0 ? 2 : 3;
        end = i + length;
        if (end > bytes.length) throw new TypeError('Message is incomplete.');
        for (let j = i + 1; j < end; ++j) {
          if (bytes[j] >= 0x80) throw new TypeError('Unexpected status byte at index ' + j + '.');
        }
      }
      messages.push(bytes.subarray(i, end));
      i = end;
    }
    return messages;
  }

  function toBytes(data) {
    if (data instanceof Uint8Array) return data;
    if (data == null || typeof data.length !== 'number') {
      throw new TypeError("Failed to execute 'send' on 'MIDIOutput': The provided value cannot be converted to a sequence.");
    }
    const bytes = new Uint8Array(data.length);
    for (let i = 0; i < data.length; ++i) {
      const value = Number(data[i]);
      if (!Number.isInteger(value) || value < 0 || value > 0xFF) {
        throw new TypeError('The value at index ' + i + ' (' + data[i] + ') is greater than 0xFF.');
      }
      bytes[i] = value;
    }
    return bytes;
  }

  // The maps of MIDIAccess: read-only, keyed by port id.
  class PortMap {
    constructor(ports) { this._map = new Map(ports.map(function (p) { return [p.id, p]; })); }
    get size() { return this._map.size; }
    get(id) { return this._map.get(id); }
    has(id) { return this._map.has(id); }
    keys() { return this._map.keys(); }
    values() { return this._map.values(); }
    entries() { return this._map.entries(); }
    forEach(callback, thisArg) {
      this._map.forEach(function (port, id) { callback.call(thisArg, port, id, this); }, this);
    }
    [Symbol.iterator]() { return this._map.entries(); }
  }

  class EmulatedPort extends EventTarget {
    constructor(device, type, name) {
      super();
      this._device = device;
      this._state = 'connected';
      this._connection = 'closed';
      Object.defineProperty(this, 'id', { value: 'kivu-emulated-' + type, enumerable: true });
      Object.defineProperty(this, 'name', { value: name, enumerable: true });
      Object.defineProperty(this, 'manufacturer', { value: 'KIVU', enumerable: true });
      Object.defineProperty(this, 'version', { value: '', enumerable: true });
      Object.defineProperty(this, 'type', { value: type, enumerable: true });
      defineHandler(this, 'statechange');
    }
    get state() { return this._state; }
    get connection() { return this._connection; }

    open() {
      this._setConnection(this._state === 'connected' ? 'open' : 'pending');
      return Promise.resolve(this);
    }
    close() {
      this._setConnection('closed');
      return Promise.resolve(this);
    }

    _setConnection(connection) {
      if (this._connection === connection) return;
      this._connection = connection;
      this._device._stateChanged(this);
    }
    // The device went away or came back: an open port waits, pending, and
    // opens again when it is back, as the browser does.
    _plugged(connected) {
      this._state = connected ? 'connected' : 'disconnected';
      if (connected && this._connection === 'pending') this._connection = 'open';
      if (!connected && this._connection === 'open') this._connection = 'pending';
      this._device._stateChanged(this);
    }
  }

  class EmulatedInput extends EmulatedPort {
    constructor(device, name) {
      super(device, 'input', name);
      // Listening opens the port, as in the browser.
      defineHandler(this, 'midimessage', () => this._openImplicitly());
    }
    addEventListener(type, listener, options) {
      super.addEventListener(type, listener, options);
      if (type === 'midimessage' && listener) this._openImplicitly();
    }
    _openImplicitly() {
      if (this._connection === 'closed') this.open();
    }
  }

  class EmulatedOutput extends EmulatedPort {
    constructor(device, name) {
      super(device, 'output', name);
    }
    send(data, timestamp) {
      const bytes = toBytes(data);
      if (this._state === 'disconnected') {
        this._device._refusedSends += 1;
        throw invalidState("Failed to execute 'send' on 'MIDIOutput': The port is disconnected.");
      }
      const messages = splitMessages(bytes);
      if (this._connection === 'closed') this.open();
      this._device._send(messages, timestamp);
    }
    clear() {
      this._device._clearTimedSends();
    }
  }

  // One emulated device: its module instance, its ports, and the pump that
  // moves its session's time along with the page's.
  class EmulatedDevice {
    constructor(module, portName, access) {
      this._m = module;
      this._access = access;
      this._origin = performance.now();
      this._timer = null;
      this._timerAt = Infinity;
      this._timedSends = [];  // [{at, messages}] sends with a future timestamp
      this._refusedSends = 0;  // sends made while the device was away
      this._wakeQueued = false;
      this._channel = new MessageChannel();
      this._channel.port1.onmessage = () => {
        this._wakeQueued = false;
        if (this._timer === null) this._timerAt = Infinity;
        this._pump();
      };
      this.input = new EmulatedInput(this, portName);
      this.output = new EmulatedOutput(this, portName);
    }

    _now() { return performance.now() - this._origin; }

    _stateChanged(port) {
      const event = makeEvent('statechange', { port: port });
      port.dispatchEvent(event);
      this._access.dispatchEvent(makeEvent('statechange', { port: port }));
    }

    _copyIn(bytes) {
      const at = this._m._kivu_emulator_input(bytes.length);
      if (at === 0 && bytes.length > 0) return false;
      this._m.HEAPU8.set(bytes, at);
      return true;
    }

    _send(messages, timestamp) {
      const now = performance.now();
      if (typeof timestamp === 'number' && timestamp > now) {
        this._timedSends.push({ at: timestamp, messages: messages });
        this._timedSends.sort(function (a, b) { return a.at - b.at; });
        this._arm();
        return;
      }
      this._hand(messages, now - this._origin);
      this._arm();
    }

    _hand(messages, sessionNow) {
      for (const message of messages) {
        // A message longer than the device could ever take is lost on the way.
        if (this._copyIn(message)) this._m._kivu_emulator_receive(message.length, sessionNow);
      }
    }

    _clearTimedSends() { this._timedSends = []; }

    // Takes what is due, then hands it to the host in order. Sends with a
    // future timestamp go in once their time has come.
    _pump() {
      const m = this._m;
      while (this._timedSends.length > 0 && this._timedSends[0].at <= performance.now()) {
        const timed = this._timedSends.shift();
        this._hand(timed.messages, timed.at - this._origin);
      }
      const count = m._kivu_emulator_take_due(this._now());
      const events = [];
      for (let i = 0; i < count; ++i) {
        const type = m._kivu_emulator_event_type(i);
        const at = this._origin + m._kivu_emulator_event_time(i);
        let data = null;
        if (type === EVENT_MESSAGE) {
          const from = m._kivu_emulator_event_data(i);
          data = m.HEAPU8.slice(from, from + m._kivu_emulator_event_length(i));
        }
        events.push({ type: type, at: at, data: data });
      }
      for (const event of events) {
        if (event.type === EVENT_MESSAGE) {
          if (this.input._connection === 'open') {
            this.input.dispatchEvent(makeEvent('midimessage', { data: event.data, timeStamp: event.at }));
          }
        } else {
          const connected = event.type === EVENT_BACK;
          this.input._plugged(connected);
          this.output._plugged(connected);
        }
      }
      this._arm();
    }

    // One timer, for the earliest deadline; its callback only queues the
    // pump. Timers count whole milliseconds and often fire a little late, so
    // the timer ends a moment early and message-channel turns, a fraction of
    // a millisecond each, cover the rest.
    _arm() {
      const due = this._m._kivu_emulator_next_due();
      let at = due < 0 ? Infinity : this._origin + due;
      if (this._timedSends.length > 0) at = Math.min(at, this._timedSends[0].at);
      if (at === Infinity || at >= this._timerAt) return;
      if (this._timer !== null) clearTimeout(this._timer);
      this._timer = null;
      this._timerAt = at;
      const wait = at - performance.now() - FINAL_APPROACH_MS;
      if (wait < 1) {
        this._wake();
        return;
      }
      this._timer = setTimeout(() => {
        this._timer = null;
        this._timerAt = Infinity;
        this._wake();
      }, Math.floor(wait));
    }

    _wake() {
      if (this._wakeQueued) return;
      this._wakeQueued = true;
      this._channel.port2.postMessage(0);
    }

    // The page's handle on the device.
    handle() {
      const m = this._m;
      const device = this;
      return Object.freeze({
        flash: function () {
          const from = m._kivu_emulator_flash();
          return m.HEAPU8.slice(from, from + m._kivu_emulator_flash_size());
        },
        unplug: function () {
          const changed = m._kivu_emulator_unplug(device._now()) === 1;
          device._wake();
          return changed;
        },
        plug: function () {
          const changed = m._kivu_emulator_plug(device._now()) === 1;
          device._wake();
          return changed;
        },
        plugged: function () { return m._kivu_emulator_plugged() === 1; },
        mode: function () { return m._kivu_emulator_mode() === 1 ? 'update' : 'normal'; },
        received: function () { return m._kivu_emulator_received(); },
        refusedSends: function () { return device._refusedSends; }
      });
    }
  }

  class EmulatedMidiAccess extends EventTarget {
    constructor() {
      super();
      Object.defineProperty(this, 'sysexEnabled', { value: true, enumerable: true });
      defineHandler(this, 'statechange');
    }
  }

  function readOptions(options) {
    const o = options || {};
    const read = {
      portName: o.portName === undefined ? 'KIVU RX Tandem Series' : o.portName,
      startMode: o.startMode === undefined ? 'normal' : o.startMode,
      linkBytesPerSecond: o.linkBytesPerSecond === undefined ? 75000 : o.linkBytesPerSecond,
      flashUsPerByte: o.flashUsPerByte === undefined ? 1 : o.flashUsPerByte,
      faults: o.faults === undefined || o.faults === null ? '' : o.faults
    };
    if (typeof read.portName !== 'string' || read.portName === '') {
      throw new TypeError('portName must be a name');
    }
    if (read.startMode !== 'normal' && read.startMode !== 'update') {
      throw new TypeError("startMode must be 'normal' or 'update'");
    }
    if (typeof read.linkBytesPerSecond !== 'number') {
      throw new TypeError('linkBytesPerSecond must be a number');
    }
    if (typeof read.flashUsPerByte !== 'number') {
      throw new TypeError('flashUsPerByte must be a number');
    }
    if (typeof read.faults !== 'string') {
      throw new TypeError('faults must be a string');
    }
    return read;
  }

  // → Promise of a MIDIAccess-shaped object with the device plugged in;
  // rejected with the reason when an option is not usable.
  function createEmulatedMidiAccess(options) {
    let read;
    try {
      read = readOptions(options);
    } catch (error) {
      return Promise.reject(error);
    }
    return loadFactory().then(function (factory) {
      return factory({
        locateFile: function (path) { return new URL(path, scriptUrl).href; }
      });
    }).then(function (m) {
      const faults = new TextEncoder().encode(read.faults);
      const at = m._kivu_emulator_input(faults.length);
      if (at === 0 && faults.length > 0) throw new Error('faults: too long');
      m.HEAPU8.set(faults, at);
      const access = new EmulatedMidiAccess();
      const started = m._kivu_emulator_start(read.startMode === 'update' ? 1 : 0,
        read.linkBytesPerSecond, read.flashUsPerByte, faults.length);
      if (started !== 1) {
        const from = m._kivu_emulator_error();
        const text = new TextDecoder().decode(
          m.HEAPU8.slice(from, from + m._kivu_emulator_error_length()));
        throw new Error(text);
      }
      const device = new EmulatedDevice(m, read.portName, access);
      Object.defineProperty(access, 'inputs', { value: new PortMap([device.input]), enumerable: true });
      Object.defineProperty(access, 'outputs', { value: new PortMap([device.output]), enumerable: true });
      Object.defineProperty(access, 'emulator', { value: device.handle(), enumerable: true });
      return access;
    });
  }

  global.createEmulatedMidiAccess = createEmulatedMidiAccess;
})(typeof window !== 'undefined' ? window : globalThis);
