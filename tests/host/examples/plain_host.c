/* A host of the plain face, in C: probes INPUT, lists its streams and
   converts it to OUTPUT with MP3 sound, following the job's events. */
#include <pthread.h>
#include <stdio.h>
#include <travenor/media_transcoder.h>

/* Receives the job's events through a table of C functions and turns them into two fields that the
   main thread can wait on. Save is given a pointer to face, each callback that needs the whole
   record casts it back, and OnFinished wakes main. Both finished and error are written under lock,
   from callbacks that may run on another thread. The order is Open, stream queries, output format,
   Save, wait, Close, free. */
typedef struct {
  IMediaTranscoderEvents face; /* first: the component calls through it */
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int finished, error;
} Events;

/* Stores the code without waking main, which waits for finished alone; a later error replaces an
   earlier one. */
static void OnError(IMediaTranscoderEvents* e, int code) {
  Events* events = (Events*)e;
  pthread_mutex_lock(&events->lock);
  events->error = code;
  pthread_mutex_unlock(&events->lock);
}
static void OnReserved(IMediaTranscoderEvents* e) { (void)e; }
static void OnStarted(IMediaTranscoderEvents* e) { (void)e; }
static void OnFinished(IMediaTranscoderEvents* e) {
  Events* events = (Events*)e;
  /* Setting the flag under the lock keeps the signal from falling between main's test of finished
     and its wait, which would leave main asleep. */
  pthread_mutex_lock(&events->lock);
  events->finished = 1;
  pthread_cond_signal(&events->changed);
  pthread_mutex_unlock(&events->lock);
}
/* Initialised by position, so the functions must stay in the order of the table's members. */
static const IMediaTranscoderEventsVtbl kEvents = {OnError, OnReserved, OnStarted, OnFinished};

int main(int argc, char** argv) {
  IMediaTranscoder* t = NULL;
  if (argc != 3 || !CreateMediaTranscoder(&t)) return 2;
  if (t->lpVtbl->Open(t, argv[1]) != 0) {
    /* The error code is read before the transcoder is freed, as it is asked of that object. */
    fprintf(stderr, "cannot open %s (error %d)\n", argv[1], t->lpVtbl->GetLastErrorCode(t));
    FreeMediaTranscoder(t);
    return 1;
  }
  double duration = 0;
  t->lpVtbl->GetDuration(t, &duration);
  printf("duration %.2f s\n", duration);
  for (unsigned i = 0; i < t->lpVtbl->GetInputVideoStreamCount(t); ++i) {
    TTSYVideoStreamOptions v;
    if (t->lpVtbl->GetInputVideoStream(t, i, &v) == 0)
      printf("video %d: %dx%d, %.2f fps\n", v.nIndex, v.nWidth, v.nHeight, v.dFrameRate);
  }
  for (unsigned i = 0; i < t->lpVtbl->GetInputAudioStreamCount(t); ++i) {
    TTSYAudioStreamOptions a;
    if (t->lpVtbl->GetInputAudioStream(t, i, &a) == 0)
      printf("audio %d: %d Hz, %d channels\n", a.nIndex, a.nSampleRate, a.nChannels);
  }
  /* The call is not told the size of this buffer, so it has to be large enough for the name. */
  char name[100];
  if (t->lpVtbl->GetAudioFormatName(t, TSY_AUDIO_FORMAT_MP3, name) == 0) printf("sound as %s\n", name);
  t->lpVtbl->SetOutputAudioFormat(t, TSY_AUDIO_FORMAT_MP3, 128000, 44100, 2);

  /* Lives on main's stack and is used by the callbacks, so main must not return while the job can
     still report. */
  Events events = {{&kEvents}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};
  if (t->lpVtbl->Save(t, argv[2], &events.face) != 0) {
    fprintf(stderr, "Save refused (error %d)\n", t->lpVtbl->GetLastErrorCode(t));
    FreeMediaTranscoder(t);
    return 1;
  }
  /* The loop covers both a job that finished before this point and a wakeup without a signal. */
  pthread_mutex_lock(&events.lock);
  while (!events.finished) pthread_cond_wait(&events.changed, &events.lock);
  pthread_mutex_unlock(&events.lock);
  t->lpVtbl->Close(t);
  FreeMediaTranscoder(t);
  /* The success format has no conversion, and C evaluates and ignores the spare argument. */
  printf(events.error ? "failed with error %d\n" : "done\n", events.error);
  return events.error ? 1 : 0;
}
