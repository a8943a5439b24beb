// host.js FILE (gjs host.js FILE): the SHA-256 of a text and of FILE while the caller waits,
// then of FILE as a background job with its signals, then on a worker thread (GIO style),
// once to its end and once cancelled, through the QUVChecksum GObject class (GJS).
imports.gi.versions.QUV = '2.7';
const {Gio, GLib, QUV} = imports.gi;
const System = imports.system;

if (ARGV.length !== 1) {
    printerr('usage: gjs host.js FILE');
    System.exit(2);
}
const path = ARGV[0];
const checksum = new QUV.Checksum();  // on the thread that runs the main loop
const loop = new GLib.MainLoop(null, false);
const errors = [];  // what the control reports through error-code
checksum.connect('error-code', (_control, number, text) => errors.push([number, text]));

function fail(what) {
    const [number, description] = errors.length ? errors[errors.length - 1] : [0, ''];
    printerr(`gjs_host: ${what}: error ${number}: ${description}`);
    System.exit(1);
}

// A string method: Length counts the bytes of the text's UTF-8 form.
const text = 'abc';
print(`abc: ${checksum.sha256_string(text, new TextEncoder().encode(text).length)}`);

// A file method, while the caller waits: an error comes as error-code and the empty text.
// (The engine's deployment failing is the call's GLib.Error, QUV.ChecksumError.)
const digest = checksum.sha256_file(path);
if (!digest)
    fail(path);
print(`${path}: ${digest}`);

// The background job: its signals come from the ticks of this thread's main loop.
let jobSum = null;
checksum.connect('progress', (_control, percentage) => print(`${percentage} %`));
checksum.connect('finished', (_control, result) => {
    jobSum = result;
    loop.quit();
});
checksum.new_check_sum_file('sha-256', path);
if (jobSum === null)  // a refusal has come already, with finished ""
    loop.run();
if (!jobSum)
    fail(path);  // 9: cancelled, or the file could not be read to its end
print(`${path} (job): ${jobSum}`);

// On a worker thread: the callback comes on this thread's main loop. A cancel that comes
// before the callback makes the call fail with Gio.IOErrorEnum.CANCELLED.
function compute(label, cancellable) {
    checksum.compute_file_async('sha-256', path, cancellable, (control, result) => {
        try {
            print(`${path} (${label}): ${control.compute_file_finish(result)}`);
        } catch (error) {
            if (error.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.CANCELLED))
                print(`${path} (${label}): cancelled`);
            else
                print(`${path} (${label}): ${error.message}`);
        }
        loop.quit();
    });
}
compute('async', null);
loop.run();
const cancellable = new Gio.Cancellable();
compute('async, cancelled', cancellable);
cancellable.cancel();
loop.run();
