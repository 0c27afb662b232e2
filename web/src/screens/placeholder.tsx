// A page whose screen is not in this build yet.
export function Placeholder({ title }: { title: string }) {
  return (
    <section class="page">
      <h1 class="page-title">{title}</h1>
      <div class="empty">این بخش در نسخه‌های بعدی آماده می‌شود.</div>
    </section>
  );
}
