// The QUVChecksum class from JavaScript through its typelib (GJS), as a host writes it: made
// by name, its methods, a job's signals in a GLib main loop, an async file with a cancel, and
// the deployment's numbered error as an exception. Exits 1 at the first failure.

imports.gi.versions.QUV = '2.7';
const {GLib, Gio, GObject, QUV} = imports.gi;
const System = imports.system;

const ABC_SHA256 = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';

function check(condition, what) {
    if (!condition)
        throw new Error(`failed: ${what}`);
}
function checkEqual(actual, expected, what) {
    check(actual === expected, `${what}: ${JSON.stringify(actual)} !== ${JSON.stringify(expected)}`);
}

// A private folder of the test's own for the engine.
const folder = GLib.dir_make_tmp('quv-gjs-XXXXXX');
function useRuntime(name) {
    const runtime = GLib.build_filenamev([folder, name]);
    GLib.mkdir_with_parents(runtime, 0o700);
    GLib.setenv('XDG_RUNTIME_DIR', runtime, true);
    return runtime;
}
function write(name, text) {
    const path = GLib.build_filenamev([folder, name]);
    GLib.file_set_contents(path, text);
    return path;
}

// Runs a main loop until `start` calls the quit function it is given; fails after 10 s.
function runLoop(start) {
    const loop = new GLib.MainLoop(null, false);
    let timedOut = false;
    const guard = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 10, () => {
        timedOut = true;
        loop.quit();
        return GLib.SOURCE_REMOVE;
    });
    start(() => loop.quit());
    loop.run();
    if (!timedOut)
        GLib.source_remove(guard);
    check(!timedOut, 'the main loop was never quit');
}

function madeByName() {
    checkEqual(GObject.type_name(QUV.Checksum.$gtype), 'QUVChecksum', 'the GType name');
    check(GObject.type_from_name('QUVChecksum') !== null, 'the GType found by its name');
    for (const made of [new QUV.Checksum(), QUV.Checksum.new(), GObject.Object.new(QUV.Checksum.$gtype)]) {
        check(made instanceof QUV.Checksum, 'an instance of QUV.Checksum');
        checkEqual(made.control_name(), 'QUV Checksum 2.7.0', 'control_name');
    }
}

function knownAnswers() {
    const control = new QUV.Checksum();
    checkEqual(control.sha256_string('abc', 3), ABC_SHA256, 'sha256_string');
    checkEqual(control.crc32_string('abc', 3), '352441c2', 'crc32_string');
    checkEqual(control.md5_string('abc', -1), 'd41d8cd98f00b204e9800998ecf8427e', 'a negative Length');
    // "é" is two bytes in UTF-8: a Length of 2 takes the whole character.
    checkEqual(control.sha256_string('\u00e9', 2), control.sha256_string('\u00e9x', 2), 'UTF-8 bytes');
    checkEqual(control.sha256_file(write('abc', 'abc')), ABC_SHA256, 'sha256_file');
}

function jobSignals() {
    const control = new QUV.Checksum();
    const events = [];
    const path = write('abc', 'abc');
    control.connect('progress', (_, value) => events.push(`progress ${value}`));
    control.connect('error-code', (_, number, text) => events.push(`error-code ${number} ${text}`));
    runLoop(quit => {
        control.connect('finished', (_, checksum) => {
            events.push(`finished ${checksum}`);
            quit();
        });
        check(control.new_check_sum_file('SHA-256', path), 'new_check_sum_file');
    });
    checkEqual(events[0], 'progress 0', 'the first signal');
    checkEqual(events.slice(-2).join('|'), `progress 100|finished ${ABC_SHA256}`, 'the last signals');

    events.length = 0;
    runLoop(quit => {
        control.new_check_sum_file('md5', '/dev/zero');
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, 100, () => {
            control.cancel_execution();
            return GLib.SOURCE_REMOVE;
        });
        control.connect('finished', quit);
    });
    checkEqual(events.slice(-3).join('|'), 'error-code 9 User abort|progress 100|finished ',
        'a cancelled job');
}

function asyncFile() {
    const control = new QUV.Checksum();
    let digest = null;
    runLoop(quit => control.compute_file_async('sha-256', write('abc', 'abc'), null, (source, result) => {
        digest = control.compute_file_finish(result);
        quit();
    }));
    checkEqual(digest, ABC_SHA256, 'compute_file_async');

    const cancellable = new Gio.Cancellable();
    let failure = null;
    runLoop(quit => {
        control.compute_file_async('md5', '/dev/zero', cancellable, (source, result) => {
            try {
                control.compute_file_finish(result);
            } catch (e) {
                failure = e;
            }
            quit();
        });
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, 100, () => {
            cancellable.cancel();
            return GLib.SOURCE_REMOVE;
        });
    });
    check(failure !== null && failure.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED),
        `a cancel gives G_IO_ERROR_CANCELLED, not ${failure}`);
}

function numberedError() {
    // An engine folder that is a symbolic link is never used: error 70.
    const runtime = useRuntime('unsafe');
    Gio.File.new_for_path(GLib.build_filenamev([runtime, 'QUVSoftware'])).make_symbolic_link(folder, null);
    const control = new QUV.Checksum();
    let failure = null;
    try {
        control.md5_string('abc', 3);
    } catch (e) {
        failure = e;
    }
    check(failure instanceof GLib.Error, `a GLib.Error, not ${failure}`);
    check(failure.matches(QUV.checksum_error_quark(), QUV.ChecksumError.FOLDER), `error 70, not ${failure}`);
    checkEqual(failure.code, 70, 'the number');
    check(failure.message.startsWith('Unable to create the destination folder '), failure.message);
}

let status = 0;
try {
    useRuntime('runtime');
    for (const test of [madeByName, knownAnswers, jobSignals, asyncFile, numberedError]) {
        test();
        print(`ok ${test.name}`);
    }
} catch (e) {
    printerr(`${e}\n${e.stack}`);
    status = 1;
} finally {
    GLib.spawn_sync(null, ['rm', '-rf', folder], null, GLib.SpawnFlags.SEARCH_PATH, null);
}
System.exit(status);
