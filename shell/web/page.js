// The page around the updater module: claims an instance slot (Web Locks),
// gets MIDI access (the browser's, or with ?emulate the emulated device's
// stand-in), hands over the package served beside the page, then lets the
// module's dialog logic drive the controls below.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  const emulate = params.has('emulate');

  const kSlots = 20;
  const texts = {
    refusal: 'It is forbidden to launch more than 20 instance of this application.',
    insecure: 'The browser gives MIDI only to pages it trusts: open this page over HTTPS, or ' +
      'from this computer (http://127.0.0.1 or http://localhost).',
    noWebMidi: 'This browser has no Web MIDI: open the page in Chrome, Edge or Opera, ' +
      'or in Firefox once MIDI is allowed for this site.',
    noWebMidiHere: 'No browser on an iPhone or iPad has Web MIDI: update from a computer, in ' +
      'Chrome, Edge or Opera, or with the native program.',
    refused: 'This page was not allowed to use MIDI system exclusive messages, which the ' +
      'update needs: allow MIDI device control for this site in the browser\'s site ' +
      'settings, then press Try again.',
    noService: 'The browser could not reach this computer\'s MIDI service: check that the ' +
      'system\'s MIDI works, then press Try again.',
    noLocks: 'This browser cannot hold an instance slot (no Web Locks): open the page in a ' +
      'current browser.',
    failed: 'The updater could not be loaded: reload the page.',
    ended: 'The updater has ended. Reload the page to start it again.',
    endedMidWrite: 'The updater has ended before the update was complete. The device stays in ' +
      'its update mode: reload the page and run the update again.',
    confirmExit: 'The update is not finished. If you exit now, the device stays in its update ' +
      'mode until an update completes. Exit anyway?',
  };

  // The dialog's control ids, as the module names them.
  const controls = {
    1: 'execute', 2: 'exit', 1000: 'midi-in', 1001: 'midi-out', 1002: 'progress',
    1003: 'status', 1004: 'rescan', 1006: 'step',
  };
  const page = { instanceNumber: 0, portsListedAt: undefined };
  window.kivuPage = page;

  let module = null;
  let releaseSlot = null;
  let ended = false;

  // Keeps two tabs off one device: the Web Lock of the selected output is
  // asked for when Execute is clicked, then the run takes it (take) and hands
  // it back when its ports close (release). A lock held by another tab leaves
  // the run without one, and the module refuses with the in-use sentence.
  const deviceLocks = {
    held: new Map(),  // output name -> { release, taken }
    take(name) {
      const lock = this.held.get(name);
      if (!lock) return 0;
      lock.taken = true;
      return 1;
    },
    release(name) {
      const lock = this.held.get(name);
      if (!lock) return;
      this.held.delete(name);
      lock.release();
    },
    // Settles once the lock is held here, or is known to be held elsewhere.
    ask(name) {
      if (!name || this.held.has(name)) return Promise.resolve();
      return new Promise((settled) => {
        navigator.locks.request('kivu-updater device ' + name, { ifAvailable: true }, (lock) => {
          if (!lock) return settled();
          return new Promise((release) => {
            this.held.set(name, { release, taken: false });
            settled();
          });
        }).catch(() => settled());
      });
    },
    // A run that did not start took nothing: back at once.
    dropUntaken() {
      for (const [name, lock] of this.held) {
        if (!lock.taken) this.release(name);
      }
    },
  };
  let executing = false;
  async function execute() {
    if (executing || ended) return;
    executing = true;
    try {
      await deviceLocks.ask($('midi-out').value);
      if (!ended) module._updater_web_execute();
      deviceLocks.dropUntaken();
    } finally {
      executing = false;
    }
  }

  // What a screen reader hears of a run: each phase (the status line's texts
  // but the transfer's own, which change with every block) and every tenth
  // of the whole update; the status line itself is not read out as it goes.
  let announcedTenth = -1;
  function announce(text) {
    $('announce').textContent = text;
  }

  function notice(text) {
    $('notice').textContent = text;
    $('notice').hidden = false;
  }

  function disableAll() {
    for (const id of Object.values(controls)) {
      const control = $(id);
      if (control instanceof HTMLButtonElement || control instanceof HTMLSelectElement) {
        control.disabled = true;
      }
    }
  }

  // Error boxes come one after the other; the modal dialog keeps the rest of
  // the page inert while one is shown.
  // Each box: the specified text, then the next step once the page hears it.
  // From the first erase until the run ends (the page's "do not unplug").
  let writing = false;
  const errors = [];
  let shownError = null;
  let lastError = null;
  function showNextError() {
    const dialog = $('error-dialog');
    if (dialog.open || errors.length === 0) return;
    shownError = errors.shift();
    $('error-text').textContent = shownError.text;
    $('error-next').textContent = shownError.next;
    dialog.showModal();
    $('error-ok').focus();
  }
  $('error-ok').addEventListener('click', () => $('error-dialog').close());
  $('error-dialog').addEventListener('close', () => {
    showNextError();
    // Back where the user was: Execute, once the controls are back.
    if ($('error-dialog').open || ended) return;
    setTimeout(() => ($('execute').disabled ? $('exit') : $('execute')).focus(), 0);
  });

  const view = {
    setText(control, text) {
      if (control === 0) {
        document.title = text;
        $('title').textContent = text;
        return;
      }
      $(controls[control]).textContent = text;
      if (controls[control] === 'status' && text && !text.startsWith('Data transmit')) {
        announce(text);
      }
    },
    clearList(list) {
      $(controls[list]).replaceChildren();
    },
    addEntry(list, entry) {
      const select = $(controls[list]);
      select.append(new Option(entry));
      select.selectedIndex = -1;
    },
    select(list, index) {
      $(controls[list]).selectedIndex = index;
    },
    selection(list) {
      return $(controls[list]).selectedIndex;
    },
    enable(control, enable) {
      if (ended || !controls[control]) return;
      const element = $(controls[control]);
      const hadFocus = document.activeElement === element;
      element.disabled = !enable;
      // A control that turns itself off hands the focus on, not to the page.
      if (hadFocus && !enable) $('exit').focus();
      if (controls[control] === 'execute' && !enable && hadFocus) {
        announcedTenth = -1;
        $('status').scrollIntoView({ block: 'nearest' });
      }
    },
    progress(high, position) {
      const bar = $('progress');
      if (high >= 0) bar.max = Math.max(high, 1);
      if (position >= 0) bar.value = position;
    },
    device(text) {
      $('device').textContent = text;
    },
    unplugNote(text, isWriting) {
      writing = isWriting;
      $('unplug-note').textContent = text;
      $('unplug-note').hidden = text === '';
    },
    wholeUpdate(text) {
      $('whole-update').textContent = text;
      const tenth = Math.floor(parseInt(text, 10) / 10);
      if (text === '') {
        announcedTenth = -1;
      } else if (tenth > announcedTenth) {
        announcedTenth = tenth;
        announce(text);
      }
      const bar = $('progress');
      if (text) bar.setAttribute('aria-valuetext', text);
      else bar.removeAttribute('aria-valuetext');
    },
    errorBox(text) {
      lastError = { text, next: '' };
      errors.push(lastError);
      showNextError();
    },
    nextStep(text) {
      if (!lastError) return;
      lastError.next = text;
      if (lastError === shownError) $('error-next').textContent = text;
    },
  };

  // The lowest free slot: its lock, named by the slot's instance title, is
  // held until Exit or until the page goes away.
  function tryClaim(name) {
    return new Promise((resolve) => {
      navigator.locks.request(name, { ifAvailable: true }, (lock) => {
        if (!lock) {
          resolve(null);
          return undefined;
        }
        return new Promise((release) => resolve(release));
      }).catch(() => resolve(null));
    });
  }
  async function claimSlot() {
    for (let slot = 1; slot <= kSlots; ++slot) {
      const title = module.UTF8ToString(module._updater_web_instance_title(slot));
      const release = await tryClaim(title);
      if (release) {
        releaseSlot = release;
        return slot;
      }
    }
    return 0;
  }

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = src;
      script.onload = resolve;
      script.onerror = () => reject(new Error('cannot load ' + src));
      document.head.append(script);
    });
  }

  // A whole number within limits, else the default; a bad value is said.
  function numberParameter(name, fallback, highest) {
    if (!params.has(name)) return fallback;
    const text = params.get(name);
    if (!/^\d{1,9}$/.test(text) || Number(text) > highest) {
      throw new Error(`${name} must be a whole number from 0 to ${highest}`);
    }
    return Number(text);
  }

  async function emulatedAccess(slot) {
    const options = {
      portName: 'KIVU RX Tandem Series' + (slot > 1 ? ` (${slot})` : ''),
      startMode: params.get('mode') === 'update' ? 'update' : 'normal',
      linkBytesPerSecond: numberParameter('link-rate', 75000, 10000000),
      flashUsPerByte: numberParameter('flash-us-per-byte', 1, 1000),
      faults: params.get('faults') || '',
    };
    await loadScript('emulated-midi-access.js');
    const access = await window.createEmulatedMidiAccess(options);
    window.kivuEmulator = access.emulator;
    return access;
  }

  async function handOverPackage(fetched) {
    const bytes = await fetched;
    if (!bytes) return;  // the run's package check says what is wrong
    const at = module._updater_web_package_buffer(bytes.byteLength);
    module.HEAPU8.set(new Uint8Array(bytes), at);
    module._updater_web_take_package();
  }

  async function exit() {
    if (ended || !module) return;
    // Leaving half-written firmware is the user's choice to make, not a slip.
    const midWrite = writing;
    if (midWrite && !window.confirm(texts.confirmExit)) return;
    ended = true;
    disableAll();
    module._updater_web_exit();
    while (!module._updater_web_ended()) {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    module._updater_web_close();
    if (releaseSlot) releaseSlot();
    releaseSlot = null;
    notice(midWrite ? texts.endedMidWrite : texts.ended);
  }

  async function start() {
    const ua = navigator.userAgent;
    // About the browser's own MIDI: nothing to do with the emulated device.
    $('linux-note').hidden = emulate || !(/Linux/.test(ua) && !/Android|CrOS/.test(ua));
    // A page on plain HTTP from another address gets no Web MIDI at all:
    // that is the address's doing, not the browser's.
    if (!emulate && !window.isSecureContext) {
      notice(texts.insecure);
      return;
    }
    if (!emulate && !navigator.requestMIDIAccess) {
      // Every browser there is Safari underneath: naming another would not help.
      const apple = /iPhone|iPad|iPod/.test(ua) ||
        (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1);
      notice(apple ? texts.noWebMidiHere : texts.noWebMidi);
      return;
    }
    if (!navigator.locks) {
      notice(texts.noLocks);
      return;
    }
    const fetched = fetch('firmware-package.bin')
      .then((response) => (response.ok ? response.arrayBuffer() : null))
      .catch(() => null);
    try {
      module = await window.KivuUpdaterModule();
    } catch (error) {
      notice(texts.failed);
      return;
    }
    const slot = await claimSlot();
    if (slot === 0) {
      notice(texts.refusal);
      return;
    }
    page.instanceNumber = slot;

    if (emulate) {
      let access;
      let timeDivisor = 1;
      try {
        // For tests of the emulated device only: every limit and pause divided.
        timeDivisor = Math.max(1, numberParameter('time-divisor', 1, 1000));
        access = await emulatedAccess(slot);
      } catch (error) {
        if (releaseSlot) releaseSlot();
        releaseSlot = null;
        notice(String(error.message || error));
        return;
      }
      await begin(access, slot, timeDivisor, fetched);
      return;
    }
    // The browser's question comes when the user asks for it, not unbidden
    // on load; a site allowed before is not asked again, so it goes on.
    let asking = false;
    const ask = async () => {
      if (asking) return;
      asking = true;
      let access;
      try {
        access = await navigator.requestMIDIAccess({ sysex: true });
      } catch (error) {
        asking = false;
        const refused = error && (error.name === 'NotAllowedError' || error.name === 'SecurityError');
        notice(refused ? texts.refused : texts.noService);
        $('midi-access-text').hidden = true;
        $('allow-midi').textContent = 'Try again';
        $('midi-access').hidden = false;
        return;
      }
      const hadFocus = document.activeElement === $('allow-midi');
      $('midi-access').hidden = true;
      $('notice').hidden = true;
      await begin(access, slot, 1, fetched);
      if (hadFocus) $('execute').focus();
    };
    $('allow-midi').addEventListener('click', ask);
    if (await midiPermission() === 'granted') {
      await ask();
    } else {
      $('midi-access').hidden = false;
    }
  }

  // 'granted', 'denied' or 'prompt'; a browser that cannot tell asks.
  async function midiPermission() {
    try {
      return (await navigator.permissions.query({ name: 'midi', sysex: true })).state;
    } catch (error) {
      return 'prompt';
    }
  }

  // With MIDI access: the module's dialog takes over the controls.
  async function begin(access, slot, timeDivisor, fetched) {
    module.kivuMidi = { access };
    module.kivuView = view;
    module.kivuDeviceLocks = deviceLocks;
    await handOverPackage(fetched);

    // The window's controls all start enabled; the page's wait disabled until now.
    for (const id of ['midi-in', 'midi-out', 'rescan', 'execute', 'exit']) $(id).disabled = false;
    module._updater_web_start(slot, timeDivisor);
    page.portsListedAt = performance.now();

    $('execute').addEventListener('click', execute);
    $('rescan').addEventListener('click', () => module._updater_web_rescan());
    $('exit').addEventListener('click', () => exit());
    window.addEventListener('beforeunload', (event) => {
      if (!ended && module._updater_web_busy()) {
        event.preventDefault();
        event.returnValue = '';
      }
    });
  }

  start();
})();
