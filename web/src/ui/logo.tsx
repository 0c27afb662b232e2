// The product mark: two initials in a glowing rounded square.
export function Logo({ size = 'md' }: { size?: 'sm' | 'md' | 'lg' }) {
  return (
    <div class={`logo logo-${size}`} aria-hidden="true">
      ZV
    </div>
  );
}
